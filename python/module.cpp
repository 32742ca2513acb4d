// vorn._vorn: the C++ core for Python. SAO files are read into named values with the
// sounding-extraction library and cut into the text of each record; an inversion is one run of
// the record loop on the calling thread's run state, with the interpreter lock released, so
// calls from several Python threads run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "driver/driver.h"
#include "driver/run_settings.h"
#include "driver/runstate.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "sounding_data.h"

namespace py = pybind11;

namespace {

using vorn::soundings::Sounding;

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

// A file's records as text, the lines the SAO reader takes for each of them as they stand in the
// file, and what the reader found wrong on the way.
struct Split {
    std::vector<std::string> records;
    std::vector<std::string> lost;  // "<file>, record n, line l: why" for input skipped or cut
    // A record that cannot be read (formatting error): where and why; fault empty when none.
    std::string fault;
    long fault_record = 0, fault_line = 0;
};

Split split_records(const std::string& text, const std::string& label) {
    std::vector<std::size_t> starts;  // offset of each line in text, and the end of the text
    for (std::size_t p = 0; p < text.size();) {
        starts.push_back(p);
        const std::size_t nl = text.find('\n', p);
        p = nl == std::string::npos ? text.size() : nl + 1;
    }
    starts.push_back(text.size());

    Split s;
    vorn::reset_run_state();
    vorn::SaoInput in;
    in.open_text(text, label);
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    long done = 0;  // lines taken by earlier records
    for (;;) {
        vorn::READSAO(IOSREC, in, GOTREC, ISTAT);
        if (ISTAT > 0) {
            if (!in.fault().empty()) {
                s.fault = in.fault();
                s.fault_record = in.record();
                s.fault_line = in.line();
            }
            break;
        }
        if (!in.fault().empty()) s.lost.push_back(in.where() + ": " + in.fault());
        // The record's lines as they stand in the file, line ends included; a last line without
        // its end gets one, so that records can follow each other.
        const std::size_t a = starts[static_cast<std::size_t>(done)];
        const std::size_t b = starts[static_cast<std::size_t>(in.line())];
        std::string rec = text.substr(a, b - a);
        if (!rec.empty() && rec.back() != '\n') rec.push_back('\n');
        done = in.line();
        s.records.push_back(std::move(rec));
        if (IOSREC < 0) break;
    }
    return s;
}

bool read_whole(const std::string& path, std::string& text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    return true;
}

[[noreturn]] void raise_open_error(const std::string& path, int err) {
    PyErr_SetFromErrnoWithFilename(err == ENOENT ? PyExc_FileNotFoundError : PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// One run of the record loop, as the command line runs one file: a clean run state, the
// run's settings from their command-line texts, every record inverted and written (in memory).
struct Run {
    std::string output;   // the SAO output, as vorn writes it
    int status = 0;       // as vorn's exit status: 0 normal end, 1 fault or lost input
    int32_t GOTREC = 0;   // 1 once a record was read to its end
    long records = 0;
    vorn::RecordCounts counts;  // the records with a profile, and without one by reason
    std::string console;  // the system's console messages (data files)
    std::string reports;  // the driver's fault reports, one a line
    std::vector<std::size_t> ends;  // offset in `output` after each record written
};

Run run(const std::string& source, bool is_text, const std::string& label, const std::string& dhstep,
        const std::string& qptol, bool keep_going) {
    Run r;
    vorn::ConsoleRedirect console(r.console);
    vorn::ReportCapture reports(r.reports);
    vorn::reset_run_state();
    std::string in_name, out_name;
    vorn::set_run_settings({label, "-", dhstep, qptol}, in_name, out_name);
    vorn::SaoInput in;
    if (is_text) {
        in.open_text(source, label);
    } else if (!in.open(source)) {
        r.status = -errno;
        return r;
    }
    vorn::SaoOutput out;
    out.open_memory(label);
    const vorn::RecordLoopResult lr = vorn::process_records(
        in, out, false, keep_going, [&](long) { r.ends.push_back(out.text().size()); });
    r.status = lr.status;
    r.GOTREC = lr.GOTREC;
    r.records = lr.records;
    r.counts = lr.counts;
    r.output = out.text();
    return r;
}

}  // namespace

PYBIND11_MODULE(_vorn, m) {
    m.doc() = "C++ core of the vorn package: SAO reading and the inversion run.";

    py::class_<vorn::soundings::CharacteristicDef>(m, "CharacteristicDef")
        .def_property_readonly("name", [](const vorn::soundings::CharacteristicDef& d) { return d.name; })
        .def_property_readonly("column", [](const vorn::soundings::CharacteristicDef& d) { return d.column; })
        .def_property_readonly("units", [](const vorn::soundings::CharacteristicDef& d) { return d.units; })
        .def_property_readonly("long_name", [](const vorn::soundings::CharacteristicDef& d) { return d.long_name; })
        .def_readonly("group", &vorn::soundings::CharacteristicDef::group)
        .def_readonly("index", &vorn::soundings::CharacteristicDef::index);
    m.def("status_text", &vorn::soundings::status_text, py::arg("status"),
          "What an inversion status (status word 2) says, in words.");
    m.def("characteristic_defs", &vorn::soundings::characteristic_defs, py::return_value_policy::copy);

    // One record's values, as the extraction library gives them.
    py::class_<Sounding>(m, "Record")
        .def_readonly("source", &Sounding::source)
        .def_readonly("record", &Sounding::record)
        .def_readonly("station", &Sounding::station)
        .def_readonly("latitude", &Sounding::latitude)
        .def_readonly("longitude", &Sounding::longitude)
        .def_readonly("gyrofrequency", &Sounding::gyrofrequency_MHz)
        .def_readonly("dip", &Sounding::dip_deg)
        .def_property_readonly("time", [](const Sounding& s) -> py::object {
            if (!s.time_valid) return py::none();
            return py::make_tuple(s.year, s.month, s.day, s.hour, s.minute, s.second);
        })
        .def_readonly("unix_seconds", &Sounding::unix_seconds)
        .def_readonly("version", &Sounding::version)
        .def_property_readonly("status_words", [](const Sounding& s) {
            return py::array_t<int>(20, s.status_words.data());
        })
        .def_property_readonly("characteristics", [](const Sounding& s) { return to_array(s.characteristics); })
        .def_property_readonly("profile", [](const Sounding& s) {
            return py::make_tuple(to_array(s.profile_height_km), to_array(s.profile_frequency_MHz));
        })
        .def_property_readonly("ea_profile", [](const Sounding& s) {
            return py::make_tuple(to_array(s.ea_height_km), to_array(s.ea_frequency_MHz));
        })
        .def_property_readonly("qp", [](const Sounding& s) {
            // One row per segment: lower radius, upper radius, A, B, C, largest relative error.
            py::array_t<double> a({static_cast<py::ssize_t>(s.qp.size()), py::ssize_t{6}});
            auto w = a.mutable_unchecked<2>();
            for (std::size_t i = 0; i < s.qp.size(); ++i) {
                const auto& q = s.qp[i];
                const double row[6] = {q.lower_radius_km, q.upper_radius_km, q.A, q.B, q.C, q.max_error};
                for (int j = 0; j < 6; ++j) w(static_cast<py::ssize_t>(i), j) = row[j];
            }
            return a;
        })
        .def_readonly("qp_earth_radius", &Sounding::qp_earth_radius_km)
        .def_property_readonly("traces", [](const Sounding& s) {
            py::list out;
            for (const auto& t : s.traces)
                out.append(py::make_tuple(vorn::soundings::layer_name(t.layer), to_array(t.frequency_MHz),
                                          to_array(t.virtual_height_km)));
            return out;
        });

    m.def(
        "read",
        [](const std::string& path, py::object text_or_none, bool split_text) {
            std::string text;
            const bool from_text = !text_or_none.is_none();
            if (from_text) text = text_or_none.cast<std::string>();
            else if (!read_whole(path, text)) raise_open_error(path, errno);
            std::vector<Sounding> values;
            Split split;
            std::string error;
            {
                py::gil_scoped_release free;
                if (split_text) split = split_records(text, path);
                if (from_text) vorn::soundings::read_sao_text(text, path, values, error);
                else vorn::soundings::read_sao_file(path, values, error);
            }
            if (split_text && values.size() != split.records.size())
                throw std::runtime_error("vorn: " + path + ": " + error);
            // Record texts as bytes: the package keeps them byte for byte, whatever their encoding.
            py::list texts;
            for (const auto& r : split.records) texts.append(py::bytes(r));
            return py::make_tuple(values, texts, split.lost, split.fault, split.fault_record, split.fault_line);
        },
        py::arg("path"), py::arg("text") = py::none(), py::arg("split") = true,
        "Read an SAO file (or the SAO text given, named `path`): (records, record texts, lost-input\n"
        "messages, fault, fault record, fault line); no record texts with split=False.");

    m.def(
        "grid_profiles",
        [](const std::vector<const Sounding*>& records, double step_km) {
            std::vector<Sounding> all;
            all.reserve(records.size());
            for (const Sounding* s : records) all.push_back(*s);
            const auto g = vorn::soundings::grid_profiles(all, step_km);
            py::array_t<float> f({static_cast<py::ssize_t>(g.rows), static_cast<py::ssize_t>(g.height_km.size())});
            if (!g.frequency_MHz.empty())
                std::copy(g.frequency_MHz.begin(), g.frequency_MHz.end(), f.mutable_data());
            return py::make_tuple(to_array(g.height_km), f);
        },
        py::arg("records"), py::arg("step_km"),
        "The profile tables on one height grid: (heights, plasma frequencies soundings x heights).");

    m.def(
        "run",
        [](const std::string& source, bool is_text, const std::string& label, const std::string& dhstep,
           const std::string& qptol, bool keep_going) {
            // The settings are read as the command line reads them; what it refuses is a ValueError.
            float DHSTEP_km = 0.0f, QPTOL = 0.0f;
            std::string why = vorn::read_run_setting(vorn::RunSetting::DHSTEP, "dhstep", dhstep, DHSTEP_km);
            if (why.empty()) why = vorn::read_run_setting(vorn::RunSetting::QPTOL, "qptol", qptol, QPTOL);
            if (!why.empty()) throw py::value_error("vorn: " + why);
            Run r;
            {
                py::gil_scoped_release free;
                r = run(source, is_text, label, dhstep, qptol, keep_going);
            }
            if (r.status < 0) raise_open_error(source, -r.status);
            py::dict outcome;
            outcome["records"] = r.counts.records;
            outcome["with_profile"] = r.counts.with_profile;
            outcome["without_profile"] = r.counts.without_profile();
            outcome["why"] = r.counts.without;
            return py::make_tuple(py::bytes(r.output), r.ends, r.status, r.GOTREC, r.records, r.console,
                                  r.reports, outcome);
        },
        py::arg("source"), py::arg("is_text"), py::arg("label"), py::arg("dhstep"), py::arg("qptol"),
        py::arg("keep_going"),
        "One run of the inversion on a file or an SAO text: (output, record ends, status, GOTREC,\n"
        "records, console, reports, outcome: records, with_profile, without_profile, why).");
}
