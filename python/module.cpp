// vorn._vorn: the C++ core for Python. SAO files are read a few records at a time into named
// values with the sounding-extraction library, each record keeping its bytes as they stand in
// the file; an inversion is one run of the record loop over files and records on the calling
// thread's run state, with the interpreter lock released, so calls from several Python threads
// run side by side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "state/runstate.h"
#include "readout/sounding_data.h"
#include "readout/uncertainty.h"
#include "readout/trace_fit.h"
#include "sao/reader.h"
#include "sao/writer.h"
#include "vorn/vorn.h"

namespace py = pybind11;

namespace {

using vorn::soundings::Sounding;

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    return py::array_t<T>(static_cast<py::ssize_t>(v.size()), v.data());
}

[[noreturn]] void raise_open_error(const std::string& path, int err) {
    PyErr_SetFromErrnoWithFilename(err == ENOENT ? PyExc_FileNotFoundError : PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// The run's settings from their texts, read as the command line reads them; what it refuses is
// a ValueError.
vorn::RunOptions run_options(const std::string& dhstep, const std::string& qptol, bool keep_going) {
    vorn::RunOptions o;
    try {
        o = vorn::RunOptions::parse(dhstep, qptol);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(std::string("vorn: ") + e.what());
    }
    o.keep_going = keep_going;
    return o;
}

// An input a run will read: a file that opens (FileNotFoundError or OSError before the run).
void check_input_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) raise_open_error(path, EISDIR);
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else
        raise_open_error(path, errno);
}

// Marks the calling thread's run state as in use for a reading or a run. A Python signal
// handler runs in the middle of a run (when the run asks for pending signals); a vorn call made
// from it would start the same run state afresh under the run, so it is refused.
class RunStateInUse {
public:
    RunStateInUse() {
        if (in_use()) throw std::runtime_error("vorn: a vorn call is already running on this thread (in a signal handler?)");
        in_use() = true;
    }
    ~RunStateInUse() { in_use() = false; }
    RunStateInUse(const RunStateInUse&) = delete;
    RunStateInUse& operator=(const RunStateInUse&) = delete;

private:
    static bool& in_use() {
        thread_local bool busy = false;
        return busy;
    }
};

// The bytes of an input (a file or a text in memory) handed out by whole lines, the lines counted
// as SaoInput counts them (LF, CR LF or CR alone ends a line; a last line may lack its end), so
// that each record keeps its bytes as they stand in the file.
class RawLines {
public:
    RawLines() = default;
    RawLines(const RawLines&) = delete;
    RawLines& operator=(const RawLines&) = delete;
    ~RawLines() {
        if (fp_) std::fclose(fp_);
    }
    bool open(const std::string& path) {
        fp_ = std::fopen(path.c_str(), "rb");
        if (fp_) buf_.resize(1 << 16);
        return fp_ != nullptr;
    }
    // `text` must outlive the reading; its lines are numbered from `first_line`.
    void open_text(std::string_view text, long first_line) {
        base_ = text.data();
        end_ = text.size();
        line_ = first_line - 1;
    }
    long line() const { return line_; }
    // Appends the lines after those handed out so far, up to line `last`, to `out`.
    void take(long last, std::string& out) {
        while (line_ < last) {
            const int c = get();
            if (c < 0) {
                if (open_line_) ++line_;
                open_line_ = false;
                return;
            }
            out.push_back(static_cast<char>(c));
            open_line_ = true;
            if (c == '\r' && peek() == '\n') out.push_back(static_cast<char>(get()));
            if (c == '\n' || c == '\r') {
                ++line_;
                open_line_ = false;
            }
        }
    }

private:
    bool fill() {
        if (!fp_) return false;
        end_ = std::fread(buf_.data(), 1, buf_.size(), fp_);
        base_ = buf_.data();
        pos_ = 0;
        return end_ > 0;
    }
    int peek() {
        if (pos_ == end_ && !fill()) return -1;
        return static_cast<unsigned char>(base_[pos_]);
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++pos_;
        return c;
    }
    std::FILE* fp_ = nullptr;
    std::vector<char> buf_;
    const char* base_ = nullptr;
    std::size_t pos_ = 0, end_ = 0;
    long line_ = 0;
    bool open_line_ = false;  // bytes of a line without its end handed out
};

// One record as read: its values, its bytes as they stand in the input (line ends included; a
// last line without its end gets one, so that records can follow each other), the input lost
// on the way to it, whether the end of the input cut it, and where it stands.
struct RecordRead {
    Sounding values;
    std::string bytes;
    std::string lost;  // "<file>, record n, line l: why" for input skipped or cut
    bool cut = false;
    long record = 0, first_line = 0;
};

// The records of an SAO file (or of a text in memory) read a few at a time, so that a file is
// streamed in constant memory. Each call reads on the calling thread's run state, started
// afresh, with the format slots that the records before left (the only reader state that
// carries from one record to the next), so other readings and runs may come between calls.
class Reader {
public:
    explicit Reader(const std::string& path) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) raise_open_error(path, EISDIR);
        if (!in_.open(path) || !raw_.open(path)) raise_open_error(path, errno);
    }
    Reader(std::string text, const std::string& label, long record, long line) : text_(std::move(text)) {
        in_.open_text(text_, label);
        in_.number_from(record, line);
        raw_.open_text(text_, line);
    }

    // Up to n more records; fewer only at the end of the input or at a record that cannot be
    // read (then fault()).
    std::vector<RecordRead> next(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<RecordRead> got;
        if (done_) return got;
        const RunStateInUse mine;
        vorn::ScopedRun run;
        vorn::rs().SAOFMT.RDSLOT = slots_;
        int32_t IOSREC = 0, GOTREC = 0;
        int16_t ISTAT = 0;
        while (got.size() < n) {
            vorn::READSAO(IOSREC, in_, GOTREC, ISTAT);
            if (ISTAT > 0) {
                if (!in_.fault().empty()) {
                    fault_ = in_.fault();
                    fault_record_ = in_.record();
                    fault_line_ = in_.line();
                }
                done_ = true;
                break;
            }
            RecordRead r;
            if (!in_.fault().empty()) r.lost = in_.where() + ": " + in_.fault();
            r.cut = IOSREC < 0;
            r.record = in_.record();
            r.first_line = raw_.line() + 1;
            raw_.take(in_.line(), r.bytes);
            if (!r.bytes.empty() && r.bytes.back() != '\n' && r.bytes.back() != '\r') r.bytes.push_back('\n');
            r.values = vorn::soundings::extract_record(in_.name(), in_.record());
            got.push_back(std::move(r));
            if (IOSREC < 0) {
                done_ = true;
                break;
            }
        }
        slots_ = vorn::rs().SAOFMT.RDSLOT;
        return got;
    }

    const std::string& fault() const { return fault_; }
    long fault_record() const { return fault_record_; }
    long fault_line() const { return fault_line_; }

private:
    std::mutex mutex_;
    std::string text_;  // the text of an in-memory input
    vorn::SaoInput in_;
    RawLines raw_;
    decltype(vorn::Saofmt::RDSLOT) slots_{};
    bool done_ = false;
    std::string fault_;
    long fault_record_ = 0, fault_line_ = 0;
};

// A record cut by the end of its input, written whole: the groups read before the cut, in the
// record's own format version.
std::string complete_record(const std::string& text, const std::string& label, long record, long line) {
    const RunStateInUse mine;
    vorn::ScopedRun run;
    vorn::SaoInput in;
    in.open_text(text, label);
    in.number_from(record, line);
    int32_t IOSREC = 0, GOTREC = 0;
    int16_t ISTAT = 0;
    vorn::READSAO(IOSREC, in, GOTREC, ISTAT);
    if (ISTAT > 0) throw std::runtime_error(in.where() + ": " + in.fault());
    vorn::SaoOutput out;
    out.open_memory(label);
    std::string err;
    if (!vorn::WRITSAO(out, &err)) throw std::runtime_error(in.where() + ": " + err);
    return out.take_text();
}

// What a run reads, in order: a file, or one sounding's record text that names its own file,
// record and first line (so that reports name them).
struct RunInput {
    std::string path;       // a file; empty for a record text
    std::string_view text;  // the record's bytes (held by the caller for the run)
    std::string file;
    long record = 0, line = 0;
};

// A vorn::Run for Python: one call at a time (a second call while one runs, from another thread
// or from a signal handler in the middle of it, is refused).
struct PyRun {
    explicit PyRun(const vorn::RunOptions& o) : run(o) {}
    vorn::Run run;
    std::mutex busy;
};

// The inputs in order, each ending where its own records end (a cut record at the end of one
// input never runs into the next); the run stops at the first input that did not run to its end.
vorn::Outcome invert_inputs(vorn::Run& run, const std::vector<RunInput>& inputs, const vorn::StopCheck& should_stop) {
    vorn::Outcome all;
    for (const RunInput& i : inputs) {
        const vorn::Outcome o = i.path.empty() ? run.invert_text(i.text, i.file, i.record, i.line, should_stop)
                                               : run.invert_file(i.path, should_stop);
        all.add(o);
        if (!o.completed) break;
    }
    return all;
}

// Signals are handled on the main thread only: there, a pending one (Ctrl-C) stops the run
// before the next record, and its exception is handed back with the records done. Asking takes
// the interpreter lock; while another thread keeps it busy, the wait for it is long, and the
// next question waits 20 times as long (so at most about 5 % of the run goes into waiting).
// Made with the interpreter lock held; asked without it.
class SignalCheck {
public:
    SignalCheck() {
        const py::object threading = py::module_::import("threading");
        main_thread_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
    }
    bool operator()() {
        if (!main_thread_) return false;
        const auto asked = std::chrono::steady_clock::now();
        if (asked < next_check_) return false;
        py::gil_scoped_acquire gil;
        next_check_ = asked + 20 * (std::chrono::steady_clock::now() - asked);
        if (PyErr_CheckSignals() == 0) return false;
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace) PyException_SetTraceback(value, trace);
        Py_XDECREF(type);
        Py_XDECREF(trace);
        interrupt = py::reinterpret_steal<py::object>(value);
        return true;
    }
    py::object interrupt = py::none();  // the exception of the signal that stopped the run

private:
    bool main_thread_ = false;
    std::chrono::steady_clock::time_point next_check_ = std::chrono::steady_clock::now();
};

// A run's Outcome for the package: (records (bytes, file, record, line), status, got_record,
// console, reports (file, record, line, kind, text), outcome dict, interrupt).
py::tuple outcome_tuple(vorn::Outcome& r, const py::object& interrupt) {
    py::list records;
    for (vorn::Sounding& x : r.output) {
        py::bytes bytes(x.text);
        std::string().swap(x.text);
        records.append(py::make_tuple(bytes, x.file, x.record, x.line));
    }
    py::list reports;
    for (const vorn::Report& x : r.reports)
        reports.append(py::make_tuple(x.file, x.record, x.line, vorn::kind_text(x.kind), x.text));
    py::dict outcome;
    outcome["records"] = r.counts.records;
    outcome["with_profile"] = r.counts.with_profile;
    outcome["without_profile"] = r.counts.without_profile();
    outcome["why"] = r.counts.without;
    return py::make_tuple(records, r.status, r.got_record, r.console, reports, outcome, interrupt);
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
        .def_readonly("notes", &Sounding::notes)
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
        })
        // The trace fit (readout/trace_fit.h): None without one, else (median |misfit| km,
        // points, used, poor, [(layer, points, used, median, max, rms, bias, predicted), ...]).
        .def_property_readonly("trace_fit", [](const Sounding& s) -> py::object {
            const vorn::soundings::TraceFit f = vorn::soundings::trace_fit(s);
            if (!f.unavailable.empty()) return py::none();
            py::list layers;
            for (const auto& l : f.layers) {
                const auto& m = l.misfit;
                layers.append(py::make_tuple(vorn::soundings::layer_name(l.layer), m.points, m.used, m.median_km,
                                             m.max_km, m.rms_km, m.bias_km, to_array(l.predicted_km)));
            }
            return py::make_tuple(f.trace_fit_km, f.points, f.used, f.poor, layers);
        })
        // The same as the values of trace_fit_defs() (NaN where missing), and the predicted
        // virtual height of every trace point in the order of `traces` (for the netCDF layout).
        .def_property_readonly("trace_fit_values", [](const Sounding& s) {
            return to_array(vorn::soundings::fit_values(vorn::soundings::trace_fit(s)));
        })
        .def_property_readonly("trace_predicted", [](const Sounding& s) {
            const vorn::soundings::TraceFit f = vorn::soundings::trace_fit(s);
            std::vector<float> all;
            for (const auto& t : s.traces) {
                const std::vector<float> p = vorn::soundings::predicted_heights(f, t);
                all.insert(all.end(), p.begin(), p.end());
            }
            return to_array(all);
        });
    // The trace-fit columns: (CSV column, netCDF name, units, long name, whole number).
    m.def("trace_fit_defs", [] {
        py::list out;
        for (const auto& c : vorn::soundings::fit_columns())
            out.append(py::make_tuple(c.column, c.name, c.units, c.long_name, c.count));
        return out;
    });
    m.attr("TRACE_FIT_POOR_KM") = vorn::tracefit::kPoorFitKm;

    // A file's records a few at a time: next(n) gives up to n tuples (values, bytes, lost-input
    // message, cut, record, first line), an empty list at the end; `fault` is then ("", 0, 0) or
    // the record that could not be read (reason, record, line).
    py::class_<Reader>(m, "Reader")
        .def(py::init<const std::string&>(), py::arg("path"))
        .def(py::init([](py::bytes text, const std::string& label, long record, long line) {
                 return new Reader(std::string(text), label, record, line);
             }),
             py::arg("text"), py::arg("label"), py::arg("record") = 1, py::arg("line") = 1)
        .def("next",
             [](Reader& r, std::size_t n) {
                 std::vector<RecordRead> got;
                 {
                     py::gil_scoped_release free;
                     got = r.next(n);
                 }
                 py::list out;
                 for (RecordRead& x : got) {
                     py::bytes bytes(x.bytes);
                     std::string().swap(x.bytes);
                     out.append(py::make_tuple(py::cast(std::move(x.values)), bytes, x.lost, x.cut, x.record,
                                               x.first_line));
                 }
                 return out;
             },
             py::arg("n"))
        .def_property_readonly("fault", [](const Reader& r) {
            return py::make_tuple(r.fault(), r.fault_record(), r.fault_line());
        });

    m.def(
        "complete_record",
        [](py::bytes text, const std::string& label, long record, long line) {
            std::string t(text), whole;
            {
                py::gil_scoped_release free;
                whole = complete_record(t, label, record, line);
            }
            return py::bytes(whole);
        },
        py::arg("text"), py::arg("label"), py::arg("record"), py::arg("line"),
        "A record cut by the end of its file, written whole with the groups read before the cut.");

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

    py::class_<PyRun>(m, "Run")
        .def(py::init([](const std::string& dhstep, const std::string& qptol, bool keep_going) {
                 return std::make_unique<PyRun>(run_options(dhstep, qptol, keep_going));
             }),
             py::arg("dhstep"), py::arg("qptol"), py::arg("keep_going"))
        .def_property_readonly("dhstep", [](const PyRun& r) { return r.run.options().dhstep_km; })
        .def_property_readonly("qptol", [](const PyRun& r) { return r.run.options().qp_tolerance; })
        .def_property_readonly("keep_going", [](const PyRun& r) { return r.run.options().keep_going; })
        .def_property_readonly(
            "carried",
            [](PyRun& r) {
                std::unique_lock<std::mutex> lock(r.busy, std::try_to_lock);
                if (!lock.owns_lock()) throw std::runtime_error("vorn: this Run is in use by another call");
                const vorn::Carried c = r.run.carried();
                py::dict d;
                if (c.station_known) {
                    d["gyrofrequency"] = c.gyrofrequency_MHz;
                    d["dip"] = c.dip_rad;
                    d["latitude"] = c.latitude_deg;
                    d["longitude"] = c.longitude_deg;
                }
                if (c.sunspot_month > 0) {
                    d["sunspot_year"] = c.sunspot_year;
                    d["sunspot_month"] = c.sunspot_month;
                    d["sunspot_number"] = c.sunspot_number;
                }
                return d;
            },
            "What the run carries to its next sounding: the station whose field constants it holds "
            "(gyrofrequency MHz, dip rad, latitude and longitude deg) and the last sunspot lookup.")
        .def(
            "invert",
            [](PyRun& self, py::list inputs) {
                // Each input is a path (str) or a record (bytes, file, record, first line); the
                // bytes objects stay referenced by `inputs` for the whole run.
                std::vector<RunInput> in;
                for (py::handle h : inputs) {
                    RunInput i;
                    if (py::isinstance<py::str>(h)) {
                        i.path = h.cast<std::string>();
                        check_input_file(i.path);
                    } else {
                        const py::tuple t = h.cast<py::tuple>();
                        const py::bytes b = t[0].cast<py::bytes>();
                        char* data = nullptr;
                        py::ssize_t size = 0;
                        PyBytes_AsStringAndSize(b.ptr(), &data, &size);
                        i.text = std::string_view(data, static_cast<std::size_t>(size));
                        i.file = t[1].cast<std::string>();
                        i.record = t[2].cast<long>();
                        i.line = t[3].cast<long>();
                    }
                    in.push_back(std::move(i));
                }
                std::unique_lock<std::mutex> lock(self.busy, std::try_to_lock);
                if (!lock.owns_lock()) throw std::runtime_error("vorn: this Run is in use by another call");
                SignalCheck signals;
                vorn::Outcome r;
                {
                    py::gil_scoped_release free;
                    r = invert_inputs(self.run, in, std::ref(signals));
                }
                return outcome_tuple(r, signals.interrupt);
            },
            py::arg("inputs"),
            "The files and records in order, in this run: (records (bytes, file, record, line), status,\n"
            "got_record, console, reports (file, record, line, kind, text), outcome: records,\n"
            "with_profile, without_profile, why, the exception of a signal that stopped it or None).");

    m.def(
        "uncertainty",
        [](py::list records, const std::string& dhstep, const std::string& qptol, bool keep_going, int trials,
           double height_sigma, double frequency_sigma, unsigned long long seed, double grid_km, int threads) {
            // records: (input bytes, file, record, line, output bytes) per inverted sounding; the
            // output gives the height grid (step grid_km) of its result.
            const vorn::RunOptions o = run_options(dhstep, qptol, keep_going);
            const vorn::uncertainty::Options u{trials, height_sigma, frequency_sigma, seed};
            std::vector<vorn::uncertainty::Job> jobs;
            for (py::handle h : records) {
                const py::tuple t = h.cast<py::tuple>();
                vorn::uncertainty::Job j;
                j.input = {t[1].cast<std::string>(), t[2].cast<long>(), t[3].cast<long>(), t[0].cast<std::string>()};
                j.record_index = static_cast<uint64_t>(j.input.record);
                std::vector<Sounding> out;
                std::string err;
                if (vorn::soundings::read_sao_text(t[4].cast<std::string>(), j.input.file, out, err) && !out.empty())
                    j.height_km = vorn::uncertainty::own_grid(out.front(), grid_km);
                jobs.push_back(std::move(j));
            }
            std::vector<vorn::uncertainty::Result> res;
            {
                py::gil_scoped_release free;
                res = vorn::uncertainty::run_jobs(jobs, o, u, threads);
            }
            py::list all;
            const auto& names = vorn::uncertainty::characteristic_names();
            for (const auto& r : res) {
                py::dict d, c;
                d["trials"] = r.trials;
                d["failed"] = r.failed;
                for (std::size_t k = 0; k < names.size(); ++k) {
                    const auto& x = r.characteristics[k];
                    py::dict e;
                    e["std"] = x.std;
                    e["q05"] = x.q05;
                    e["q95"] = x.q95;
                    c[py::str(names[k])] = e;
                }
                d["characteristics"] = c;
                d["height"] = to_array(r.height_km);
                for (int which = 0; which < 2; ++which) {
                    const auto& v = which == 0 ? r.plasma_frequency_MHz : r.electron_density_m3;
                    std::vector<float> sd, q5, q95;
                    for (const auto& x : v) sd.push_back(x.std), q5.push_back(x.q05), q95.push_back(x.q95);
                    py::dict e;
                    e["std"] = to_array(sd);
                    e["q05"] = to_array(q5);
                    e["q95"] = to_array(q95);
                    d[which == 0 ? "plasma_frequency" : "electron_density"] = e;
                }
                all.append(d);
            }
            return all;
        },
        py::arg("records"), py::arg("dhstep"), py::arg("qptol"), py::arg("keep_going"), py::arg("trials"),
        py::arg("height_sigma"), py::arg("frequency_sigma"), py::arg("seed"), py::arg("grid_km"), py::arg("threads"),
        "The spread of re-inversions of each record (readout/uncertainty.h), one dict per record.");

    m.def(
        "invert_files_in_parallel",
        [](const std::vector<std::string>& paths, const std::string& dhstep, const std::string& qptol,
           bool keep_going, int threads) {
            const vorn::RunOptions o = run_options(dhstep, qptol, keep_going);
            for (const std::string& path : paths) check_input_file(path);
            SignalCheck signals;
            vorn::Outcome r;
            {
                py::gil_scoped_release free;
                r = vorn::invert_files_in_parallel(paths, o, threads, std::ref(signals));
            }
            return outcome_tuple(r, signals.interrupt);
        },
        py::arg("paths"), py::arg("dhstep"), py::arg("qptol"), py::arg("keep_going"), py::arg("threads"),
        "Files in order on several threads, with the result of one run over them: the tuple of Run.invert.");
}
