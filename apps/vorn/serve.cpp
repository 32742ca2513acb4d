// `vorn serve OUTDIR`: the web view of the day tables (serve.h). Read-only: only GET and HEAD,
// only files below OUTDIR (paths checked segment by segment, links resolved and kept inside
// OUTDIR, hidden files never), bounded requests, errors as HTTP statuses.
#include "vorn/serve.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/console.h"

#if VORN_HAVE_HTTPLIB
#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text_fields.h"
#include "readout/sounding_data.h"
#include "vorn/serve_assets.h"
#endif

namespace vorn {

// Answers HTTP requests for the day tables and pictures below one folder, or, in a build without
// httplib, reports that and fails. serve_main parses the command line, starts the server through
// start_serving and sleeps until a signal sets a flag; destroying the returned handle stops the
// listener and joins its thread. The handlers work from two root paths fixed at construction and
// keep no index, so listings and soundings are read from disk anew for every request. Names taken
// from a request are checked before they become paths, and table text is escaped or tested before
// it enters JSON.
const char* serve_missing_text() {
    return "this vorn was built without the web view (it needs Debian's libcpp-httplib-dev when it is configured)";
}

#if !VORN_HAVE_HTTPLIB

bool serve_built() { return false; }

// Stub with the signature of the real one: a null handle means "not serving", which callers have
// to test for in both builds.
std::unique_ptr<ServeHandle> start_serving(const std::string&, const std::string&) {
    report_printf("vorn serve: %s\n", serve_missing_text());
    return nullptr;
}

// Help is a success (0) even here and goes to standard output; every other call reports the reason
// on standard error's side of the console helper and fails with 1, before any argument is checked.
int serve_main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: vorn serve OUTDIR [--listen ADDR:PORT]\n\n%s.\n", serve_missing_text());
        return 0;
    }
    report_printf("vorn serve: %s\n", serve_missing_text());
    return 1;
}

#else

namespace fs = std::filesystem;

namespace {

const char* const SERVE_USAGE =
    "usage: vorn serve OUTDIR [--listen ADDR:PORT]\n"
    "\n"
    "Serves a read-only web view of the day tables and pictures that 'vorn watch' keeps in\n"
    "OUTDIR: a page per station and day (the day picture, a table of the soundings, newest first,\n"
    "each sounding's picture one click away, the CSV and netCDF files), following new soundings\n"
    "while the watch runs, and a JSON API (/api/stations, /api/days?station=S,\n"
    "/api/soundings?station=S&from=T&to=T).\n"
    "\n"
    "  --listen ADDR:PORT  address and port (default 127.0.0.1:8080; [::1]:PORT for IPv6; port 0\n"
    "                      takes a free one); an address other than the loopback one makes the\n"
    "                      view reachable from other machines\n"
    "  --help              show this text\n"
    "\n"
    "Only GET and HEAD are answered; only files below OUTDIR are served (no '..', no link out,\n"
    "no hidden file). SIGINT or SIGTERM ends it (exit status 0). Exit status 1 when it cannot\n"
    "listen or OUTDIR is not a folder, 2 for a usage error.\n";

// Exactly 64 fields still pass, as the test is "greater than"; repeated fields count singly.
constexpr std::size_t kMaxHeaders = 64;                   // a request with more: 431
constexpr std::size_t kMaxBody = 1024;                    // bytes of a request body: 413 above
// 268435456 bytes. It bounds both a CSV read whole for /api/soundings and a file sent by /files/,
// and it is small enough for the cast to long that fseek needs.
constexpr std::uintmax_t kMaxFileBytes = 256ull << 20;    // largest file served
// Counted in days that have a table, not in calendar days: a range of a whole year passes when the
// station has 20 tables in it.
constexpr int kMaxRangeDays = 31;                         // days one /api/soundings may span

const char* status_words(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 431: return "Request Header Fields Too Large";
        default: return "Error";
    }
}

// A test of the text alone, without resolving the name; it decides just whether the start message
// adds the "reachable from other machines" note.
bool is_loopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "::1" || host == "localhost";
}

// "ADDR:PORT", "[ADDR]:PORT" or "PORT"; false when it is none of them.
bool parse_listen(const std::string& s, std::string& host, int& port) {
    std::string p;
    if (!s.empty() && s[0] == '[') {
        const std::size_t e = s.find("]:");
        if (e == std::string::npos) return false;
        host = s.substr(1, e - 1);
        p = s.substr(e + 2);
    } else if (const std::size_t c = s.rfind(':'); c != std::string::npos) {
        host = s.substr(0, c);
        p = s.substr(c + 1);
        if (host.find(':') != std::string::npos) return false;  // IPv6 wants brackets
    } else {
        host = "127.0.0.1";
        p = s;
    }
    // Five digits at most keeps std::stoi within int (99999 at worst), so it cannot throw; the
    // range test after it then rejects 65536 to 99999. Port 0 passes and asks for a free port.
    if (host.empty() || p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(p);
    return port <= 65535;
}

// The alphabet is that of station_folder(), so a code that passes can be used directly as one path
// segment: without '.' and '/' it can neither climb out of the folder nor name a hidden entry. The
// ranges are spelled out to stay independent of the locale.
bool station_ok(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Checks shape and ranges but not the length of the month, so "2024-02-31" passes and simply
// matches no table unless one has that name. The fixed width matters elsewhere: it makes text
// order the same as date order. The digits are tested first, so std::stoi cannot throw.
bool day_ok(const std::string& d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (d[i] < '0' || d[i] > '9') return false;
    const int m = std::stoi(d.substr(5, 2)), dd = std::stoi(d.substr(8, 2));
    return m >= 1 && m <= 12 && dd >= 1 && dd <= 31;
}

// Strings of the API and the pages: ASCII only, nothing a page could take for markup.
std::string json_html(const std::string& s) { return json_text(s, JsonText::ascii_html); }

// A number of the tables as JSON: the CSV text when it is a plain number, else null.
std::string json_number(const std::string& s) {
    // The character set already turns "nan" and "inf" into null, as well as an empty field.
    if (s.empty() || s.size() > 32 || s.find_first_not_of("0123456789.-+eE") != std::string::npos) return "null";
    char* end = nullptr;
    // strtod has to consume the whole text: "1-2" has only permitted characters but stops at the
    // '-', giving null. The value itself is dropped and the CSV text returned, so "5.30" keeps its
    // digits instead of being reformatted.
    std::strtod(s.c_str(), &end);
    return *end == '\0' ? s : "null";
}

// Both kinds of quote are escaped, so the result fits inside a quoted attribute as well as between
// tags. Working character by character keeps the '&' of an inserted entity from being escaped
// again.
std::string html_text(const std::string& s) {
    std::string o;
    for (const char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&#39;"; break;
            default: o += c;
        }
    }
    return o;
}

// Modification time in nanoseconds since the epoch, so 1.5 s gives 1500000000; -1 when the file
// cannot be examined, which sorts below any present-day time in the std::max of soundings().
long long mtime_ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// Reads a whole file into `text`, which is left alone on failure. The size is tested before
// opening, so an oversized table costs no memory. An empty file counts as read and gives an empty
// text; the caller notices it when no header line comes.
bool read_file(const fs::path& p, std::string& text, std::uintmax_t limit) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(p, ec);
    if (ec || n > limit) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// Holds the handlers and the folder they serve. httplib may run handlers on several threads at
// once; that needs no lock here because the two paths are set in the constructor and the request
// methods are const.
class View {
public:
    explicit View(fs::path root) : root_(std::move(root)) {
        std::error_code ec;
        // The link-free form of the root, against which file() compares resolved paths. If it
        // cannot be resolved it stays empty, and file() then refuses instead of comparing with
        // nothing.
        real_ = fs::canonical(root_, ec);
    }

    // Registers limits, handlers and routes; to be called once, before listening starts. Several
    // lambdas capture `this`, so the View must stay at its address for as long as the server can
    // answer.
    void routes(httplib::Server& s) {
        s.set_payload_max_length(kMaxBody);
        // Five seconds for a read or a write keep a stalled client from holding a worker thread
        // for long.
        s.set_read_timeout(5, 0);
        s.set_write_timeout(5, 0);
        s.set_keep_alive_max_count(100);
        s.set_tcp_nodelay(true);  // no wait for the delayed acknowledgement between header and body
        // Runs before any route. Returning Handled ends the routing with the response as set here;
        // Unhandled lets the routes below be tried.
        s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (req.method != "GET" && req.method != "HEAD") {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
                res.set_content("only GET and HEAD are answered\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            // GET and HEAD take no body: one announced is refused, not left unread on the connection.
            const std::string length = req.get_header_value("Content-Length");
            // A length of "0" is accepted because it announces no bytes. Transfer-Encoding is
            // tested separately, since a chunked body comes without a length.
            if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
                res.status = 413;
                // Tells the client not to reuse the connection, on which body bytes may still be
                // waiting that would otherwise be taken for the next request.
                res.set_header("Connection", "close");
                res.set_content("a request body is not taken\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.headers.size() > kMaxHeaders) {
                res.status = 431;
                res.set_content("too many header fields\n", "text/plain; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Added here rather than in the routes so that error answers carry these headers too.
        // Scripts may come only from this server and not inline, so any new script has to go under
        // /static/ rather than into page().
        s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            res.set_header("X-Frame-Options", "DENY");
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'; "
                           "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        });
        s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            // A body set by error() or by the pre-routing handler is kept; only a bare status,
            // such as a path that no route matches, gets the short text.
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(std::to_string(res.status) + " " + status_words(res.status) + "\n",
                            "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(page("index", "", "", "vorn: stations"), "text/html; charset=utf-8");
        });
        // The pattern limits the characters, and day_ok then adds the ranges: "2024-13-01" matches
        // the pattern but is answered with 400.
        s.Get(R"(/day/([A-Za-z0-9_-]{1,64})/(\d{4}-\d{2}-\d{2}))",
              [this](const httplib::Request& req, httplib::Response& res) {
                  const std::string st = req.matches[1], d = req.matches[2];
                  if (!station_ok(st) || !day_ok(d)) return error(res, 400, "bad station or day");
                  std::error_code ec;
                  // The CSV decides whether a day exists, as in day_list(); a day with only a
                  // picture or a netCDF file gets 404.
                  if (!fs::is_regular_file(root_ / st / (d + ".csv"), ec))
                      return error(res, 404, "no table of station " + st + " on " + d);
                  res.set_content(page("day", st, d, "vorn: " + st + " " + d), "text/html; charset=utf-8");
              });
        s.Get("/static/app.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(serve_assets::app_js, "text/javascript; charset=utf-8");
        });
        s.Get("/static/style.css", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(serve_assets::style_css, "text/css; charset=utf-8");
        });
        s.Get("/api/stations", [this](const httplib::Request&, httplib::Response& res) { stations(res); });
        s.Get("/api/days", [this](const httplib::Request& req, httplib::Response& res) { days(req, res); });
        s.Get("/api/soundings", [this](const httplib::Request& req, httplib::Response& res) { soundings(req, res); });
        s.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) { file(req, res); });
    }

private:
    // Builds an empty shell: the kind of page, the station and the day go into data attributes of
    // the body and no table data is put in. `kind` is inserted unescaped and so must stay a
    // literal of this code.
    static std::string page(const char* kind, const std::string& station, const std::string& day,
                            const std::string& title) {
        return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                           "<title>") +
               html_text(title) +
               "</title><link rel=\"stylesheet\" href=\"/static/style.css\"></head>\n"
               "<body data-page=\"" +
               kind + "\" data-station=\"" + html_text(station) + "\" data-day=\"" + html_text(day) +
               "\">\n<main id=\"main\"><p class=\"wait\">Loading&hellip;</p>"
               "<noscript>This page needs JavaScript; the tables are at /api/ and /files/.</noscript></main>\n"
               "<script src=\"/static/app.js\"></script>\n</body></html>\n";
    }

    // Sets status and JSON body together. Being void, it can be used as `return error(...)` to
    // leave a handler in one statement.
    static void error(httplib::Response& res, int status, const std::string& why) {
        res.status = status;
        res.set_content("{\"error\":" + json_html(why) + "}\n", "application/json");
    }
    // `body` must already be complete JSON. "no-store" makes a client that asks again get the
    // current state of the folder rather than a kept copy.
    static void json(httplib::Response& res, const std::string& body) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, "application/json");
    }

    // The days with a table of a station, sorted ("YYYY-MM-DD").
    std::vector<std::string> day_list(const std::string& station) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(root_ / station, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            // Ten characters of date plus four of ".csv" make 14, as in "2024-03-05.csv". The
            // exact length keeps out the per-day picture folders and files still under a longer
            // temporary name.
            if (n.size() == 14 && n.compare(10, 4, ".csv") == 0 && day_ok(n.substr(0, 10)) &&
                it->is_regular_file(ec))
                out.push_back(n.substr(0, 10));
            // Bounds the work in a huge folder. Directory order is unspecified, so past this limit
            // the list holds an arbitrary part of the days, not the oldest or newest.
            if (out.size() > 100000) break;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> station_list() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            // The name is tested first because it costs nothing, the scan of the whole station
            // folder last. Folders without a table are left out.
            if (station_ok(n) && it->is_directory(ec) && !day_list(n).empty()) out.push_back(n);
            if (out.size() > 10000) break;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Returns a finished JSON value, either a quoted path or the bare word null, so callers insert
    // it without quotes of their own. The check at request time avoids links to pictures or netCDF
    // files that were not written.
    std::string url_of(const std::string& rel) const {
        std::error_code ec;
        return fs::is_regular_file(root_ / rel, ec) ? json_html("/files/" + rel) : "null";
    }

    void stations(httplib::Response& res) const {
        std::string b = "[";
        for (const std::string& s : station_list()) {
            const auto d = day_list(s);
            // A length above 1 means something follows the opening bracket, so a comma is due; the
            // first entry gets none.
            b += std::string(b.size() > 1 ? "," : "") + "{\"station\":" + json_html(s) +
                 ",\"days\":" + std::to_string(d.size()) + ",\"last_day\":" + json_html(d.back()) + "}";
        }
        json(res, b + "]\n");
    }

    void days(const httplib::Request& req, httplib::Response& res) const {
        const std::string st = req.get_param_value("station");
        if (!station_ok(st)) return error(res, 400, "station= wants a station code");
        const auto d = day_list(st);
        if (d.empty()) return error(res, 404, "no tables of station " + st);
        std::string b = "{\"station\":" + json_html(st) + ",\"days\":[";
        // day_list() sorts ascending, so walking it backwards puts the newest day first.
        for (auto it = d.rbegin(); it != d.rend(); ++it) {
            const std::string base = st + "/" + *it;
            b += std::string(it == d.rbegin() ? "" : ",") + "{\"day\":" + json_html(*it) +
                 ",\"page\":" + json_html("/day/" + base) + ",\"csv\":" + url_of(base + ".csv") +
                 ",\"netcdf\":" + url_of(base + ".nc") + ",\"picture\":" + url_of(base + ".svg") +
                 ",\"updated\":" + std::to_string(mtime_ns(root_ / (base + ".csv"))) + "}";
        }
        json(res, b + "]}\n");
    }

    // A time bound of /api/soundings: "YYYY-MM-DD" (the day's start, or its end for `to`) or
    // "YYYY-MM-DDTHH:MM:SSZ"; false when it is neither.
    static bool time_bound(const std::string& v, bool to, std::string& day, std::string& iso) {
        if (v.size() == 10 && day_ok(v)) {
            day = v;
            iso = v + (to ? "T23:59:59Z" : "T00:00:00Z");
            return true;
        }
        if (v.size() == 20 && day_ok(v.substr(0, 10)) && v[10] == 'T' && v[13] == ':' && v[16] == ':' &&
            v[19] == 'Z') {
            for (int i : {11, 12, 14, 15, 17, 18})
                if (v[i] < '0' || v[i] > '9') return false;
            day = v.substr(0, 10);
            iso = v;
            return true;
        }
        return false;
    }

    void soundings(const httplib::Request& req, httplib::Response& res) const {
        const std::string st = req.get_param_value("station");
        if (!station_ok(st)) return error(res, 400, "station= wants a station code");
        const auto all_days = day_list(st);
        if (all_days.empty()) return error(res, 404, "no tables of station " + st);
        std::string from_day, from_iso, to_day, to_iso;
        const std::string from = req.get_param_value("from"), to = req.get_param_value("to");
        // Neither given: the newest day; no `to`: up to the newest day; no `from`: from the day of `to`.
        const std::string t = to.empty() ? all_days.back() : to;
        // Example: with only to=2024-03-05T12:00:00Z, `from` becomes "2024-03-05" and the range
        // runs from midnight to noon of that day. With only `from`, the range ends with the newest
        // day that has a table.
        const std::string f = !from.empty() ? from : to.empty() ? all_days.back() : to.substr(0, 10);
        if (!time_bound(f, false, from_day, from_iso) || !time_bound(t, true, to_day, to_iso))
            return error(res, 400, "from= and to= want YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ");
        // Both bounds have the same 20-character form with the largest unit first, so comparing
        // the strings compares the times.
        if (to_iso < from_iso) return error(res, 400, "to= is before from=");
        // Selects by day first, so that only the tables which can hold matching rows are opened.
        // No match is not an error: the answer then has an empty list and "updated" is -1.
        std::vector<std::string> days;
        for (const std::string& d : all_days)
            if (d >= from_day && d <= to_day) days.push_back(d);
        if (days.size() > static_cast<std::size_t>(kMaxRangeDays))
            return error(res, 400, "at most " + std::to_string(kMaxRangeDays) + " days at once");
        long long updated = -1;
        std::vector<std::string> rows;
        for (const std::string& d : days) {
            const fs::path csv = root_ / st / (d + ".csv");
            // Taken before the read: if the table is replaced in between, the reported time is too
            // old rather than too new, and a client comparing times still sees a change later.
            updated = std::max(updated, mtime_ns(csv));
            std::string text;
            // A table that cannot be read is skipped, and the other days are still answered.
            if (!read_file(csv, text, kMaxFileBytes)) continue;
            std::istringstream in(text);
            std::string line;
            if (!std::getline(in, line)) continue;
            const std::vector<std::string> head = csv_split(line);
            // Columns are found by header name, so their order in the table may change. A missing
            // one gives -1, which at() turns into an empty field and json_number() into null.
            auto col = [&](const char* name) {
                const auto it = std::find(head.begin(), head.end(), name);
                return it == head.end() ? -1 : static_cast<int>(it - head.begin());
            };
            const int c_time = col("time"), c_status = col("status"), c_file = col("file"), c_rec = col("record"),
                      c_fo = col("foF2_MHz"), c_hm = col("hmF2_km"), c_tec = col("TEC_TECU"), c_b0 = col("B0_km"),
                      c_fit = col("trace_fit_km");
            // Without times no row can be placed in the range, so the whole table is skipped.
            if (c_time < 0) continue;
            while (std::getline(in, line)) {
                const std::vector<std::string> f = csv_split(line);
                // Also covers a row with fewer fields than the header, which yields empty values
                // instead of reading past its end.
                auto at = [&](int c) { return c >= 0 && c < static_cast<int>(f.size()) ? f[c] : std::string(); };
                const std::string time = at(c_time);
                // The length test comes first because it makes the substr calls below valid and
                // the text comparison meaningful. Both bounds are inclusive.
                if (time.size() != 20 || time < from_iso || time > to_iso) continue;
                // Rebuilds the picture's file name: "2024-03-05T12:34:56Z" gives "123456", looked
                // up as STATION/2024-03-05/123456.svg.
                const std::string hhmmss = time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2);
                const std::string status = at(c_status);
                const char* why = status.empty() || status.size() > 6 || status.find_first_not_of("-0123456789") != std::string::npos
                                      ? ""
                                      : soundings::status_text(std::stoi(status));
                rows.push_back("{\"time\":" + json_html(time) + ",\"status\":" + json_number(status) +
                               ",\"status_text\":" + json_html(why) + ",\"foF2_MHz\":" + json_number(at(c_fo)) +
                               ",\"hmF2_km\":" + json_number(at(c_hm)) + ",\"TEC_TECU\":" + json_number(at(c_tec)) +
                               ",\"B0_km\":" + json_number(at(c_b0)) +
                               ",\"trace_fit_km\":" + json_number(at(c_fit)) + ",\"file\":" + json_html(at(c_file)) +
                               ",\"record\":" + json_number(at(c_rec)) +
                               ",\"picture\":" + url_of(st + "/" + d + "/" + hhmmss + ".svg") + "}");
            }
        }
        std::string b = "{\"station\":" + json_html(st) + ",\"from\":" + json_html(from_iso) + ",\"to\":" +
                        json_html(to_iso) + ",\"updated\":" + std::to_string(updated) + ",\"soundings\":[";
        // Days were read in ascending order, so going backwards gives the latest day first and,
        // within a day, the table's rows from last to first.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) b += (it == rows.rbegin() ? "" : ",") + *it;
        json(res, b + "]}\n");
    }

    // A file below OUTDIR: each segment a plain name (no "..", ".", hidden name or empty one),
    // a type the view shows, and with every link resolved still inside OUTDIR.
    void file(const httplib::Request& req, httplib::Response& res) const {
        const std::string rel = req.matches[1];
        if (rel.size() > 1024 || rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos)
            return error(res, 400, "bad path");
        std::size_t start = 0;
        // Walks the segments between slashes. "A//b.csv" and a trailing slash produce an empty
        // segment and get 400, while a hidden name such as "A/.b.csv" gets the same 404 as a
        // missing file, which does not reveal that it exists.
        for (;;) {
            const std::size_t e = rel.find('/', start);
            const std::string seg = rel.substr(start, e == std::string::npos ? std::string::npos : e - start);
            if (seg.empty() || seg == "." || seg == "..") return error(res, 400, "bad path");
            if (seg[0] == '.') return error(res, 404, "not found");
            if (e == std::string::npos) break;
            start = e + 1;
        }
        // Also the list of what may be served: an extension not in it is answered with 404, even
        // if the file exists. The match is case-sensitive, hence the two spellings of the SAO
        // type.
        static const std::map<std::string, const char*> types = {{".csv", "text/csv; charset=utf-8"},
                                                                 {".nc", "application/x-netcdf"},
                                                                 {".svg", "image/svg+xml"},
                                                                 {".sao", "text/plain; charset=us-ascii"},
                                                                 {".SAO", "text/plain; charset=us-ascii"}};
        const auto type = types.find(fs::path(rel).extension().string());
        if (type == types.end()) return error(res, 404, "not found");
        std::error_code ec;
        const fs::path real = fs::canonical(root_ / rel, ec);
        if (ec) return error(res, 404, "not found");
        // Compared by path components, not by text prefix. With the root /srv/out,
        // /srv/out/A/x.csv gives "A/x.csv", while /srv/out2/x.csv gives "../out2/x.csv" and is
        // refused, although it begins with the same characters.
        const fs::path inside = real.lexically_relative(real_);
        if (real_.empty() || inside.empty() || *inside.begin() == "..")
            return error(res, 403, "outside the served folder");
        if (!fs::is_regular_file(real, ec)) return error(res, 404, "not found");
        // The file as opened is checked again (a link swapped in after the check above).
        const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return error(res, 404, "not found");
        // The stream owns the descriptor and is closed with the last copy of this pointer. The
        // deleter tests for null because shared_ptr calls a custom deleter even for a null
        // pointer.
        auto file = std::shared_ptr<std::FILE>(::fdopen(fd, "rb"), [](std::FILE* f) {
            if (f != nullptr) std::fclose(f);
        });
        struct stat st {};
        char opened[4096];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // Asks the kernel which path the descriptor really refers to. O_NOFOLLOW guards the last
        // component only; this catches a folder further up that was exchanged for a link. readlink
        // adds no terminating zero, so the length `n` is used below.
        const ssize_t n = ::readlink(self.c_str(), opened, sizeof opened - 1);
        if (!file || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            // After a failed fdopen nothing owns the descriptor, so it is closed by hand; in the
            // other cases the stream does it, and closing here too would be a double close.
            if (!file) ::close(fd);
            return error(res, 500, "cannot read the file");
        }
        if (n > 0) {
            const fs::path at = fs::path(std::string(opened, static_cast<std::size_t>(n))).lexically_relative(real_);
            if (at.empty() || *at.begin() == "..") return error(res, 403, "outside the served folder");
        }
        if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) return error(res, 500, "the file is too large");
        res.set_header("Cache-Control", "no-cache");
        // Stricter than the general policy for a picture opened on its own: no script, only inline
        // styles. The general policy is still added after routing, and a browser enforces both.
        if (type->first == ".svg") res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        // Sent in pieces: a large file is never held in memory whole.
        res.set_content_provider(static_cast<std::size_t>(st.st_size), type->second,
                                 [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     char buf[65536];
                                     // httplib calls again with the advanced offset until the
                                     // length is reached: 150000 bytes go out as 65536, 65536 and
                                     // 18928. The lambda's copy of `file` keeps the stream open
                                     // that long.
                                     const std::size_t want = std::min(length, sizeof buf);
                                     if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
                                     const std::size_t got = std::fread(buf, 1, want, file.get());
                                     // Reading nothing before the announced length is reached
                                     // returns false, which breaks off the transfer instead of
                                     // asking forever.
                                     return got > 0 && sink.write(buf, got);
                                 });
    }

    fs::path root_, real_;
};

// Ties the server's life to the handle: start() launches the listening thread, the destructor ends
// it. The thread and the routes hold pointers into this object, so it must not move while serving.
class Running : public ServeHandle {
public:
    Running(const std::string& out_dir) : view_(out_dir) { view_.routes(server_); }
    // stop() only takes effect once the listening loop runs, so it is repeated until the loop has
    // returned: a signal that comes right after the start must not leave the thread waiting.
    ~Running() override {
        // No thread exists when start() was not called or could not bind, so there is nothing to
        // stop or join.
        if (!thread_.joinable()) return;
        while (!finished_.load()) {
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }
    // Binding happens in the calling thread so that a port in use is returned as false, before any
    // thread exists. For port 0, `bound` receives the port the system chose.
    bool start(const std::string& host, int port, int& bound) {
        if (port == 0) {
            bound = server_.bind_to_any_port(host);
            if (bound <= 0) return false;
        } else {
            if (!server_.bind_to_port(host, port)) return false;
            bound = port;
        }
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            // Set as the thread's last act. The destructor repeats stop() until it is seen, and
            // the wait below ends on it too, so a loop that returns at once cannot leave start()
            // hanging.
            finished_.store(true);
        });
        // The address is announced only once requests are being accepted.
        while (!server_.is_running() && !finished_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

private:
    // Declared before server_ and therefore destroyed after it: the server's routes point into
    // this View.
    View view_;
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

// Written by the signal handler and polled by serve_main. Nothing sets it back, so a later
// serve_main in the same process would end at once.
std::atomic<bool> g_serve_stop{false};
// Only stores a flag, since little else is allowed in a signal handler; stopping and joining are
// left to the main thread.
extern "C" void on_serve_signal(int) { g_serve_stop.store(true); }

}  // namespace

bool serve_built() { return true; }

// Returns once requests are accepted, or null after reporting the reason. The caller keeps the
// handle for as long as it wants to serve, as its destruction ends the server. The address is
// parsed here as well because this function can be called without serve_main.
std::unique_ptr<ServeHandle> start_serving(const std::string& out_dir, const std::string& listen) {
    std::string host;
    int port = 0;
    if (!parse_listen(listen, host, port)) {
        report_printf("vorn serve: --listen wants ADDR:PORT, [ADDR]:PORT or PORT, not '%s'\n", listen.c_str());
        return nullptr;
    }
    auto r = std::make_unique<Running>(out_dir);
    int bound = 0;
    if (!r->start(host, port, bound)) {
        report_printf("vorn serve: cannot listen on %s port %d: %s\n", host.c_str(), port, std::strerror(errno));
        return nullptr;
    }
    // parse_listen() removed the brackets of an IPv6 address; they are put back so that the
    // printed address is a valid URL, with `bound` showing the real port when 0 was asked for.
    const bool v6 = host.find(':') != std::string::npos;
    std::fprintf(stderr, "vorn serve: serving '%s' at http://%s%s%s:%d/%s\n", out_dir.c_str(), v6 ? "[" : "",
                 host.c_str(), v6 ? "]" : "", bound,
                 is_loopback(host) ? "" : " (reachable from other machines: not the loopback address)");
    std::fflush(stderr);
    return r;
}

int serve_main(int argc, char** argv) {
    std::string out_dir, listen = "127.0.0.1:8080";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(SERVE_USAGE, stdout);
            // Flushing here turns a failed write of the help text, for example to a full disk,
            // into exit status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == "--listen" || a.rfind("--listen=", 0) == 0) {
            // Accepts both "--listen VALUE" and "--listen=VALUE" (the prefix is 9 characters
            // long). The separate form takes the next argument whatever it looks like, and the
            // last one given wins.
            if (a == "--listen") {
                if (i + 1 >= argc) {
                    report_printf("vorn serve: --listen needs a value\n");
                    return 2;
                }
                listen = argv[++i];
            } else {
                listen = a.substr(9);
            }
        } else if (!a.empty() && a[0] == '-') {
            report_printf("vorn serve: unknown option '%s' (see vorn serve --help)\n", a.c_str());
            return 2;
        } else if (out_dir.empty()) {
            out_dir = a;
        } else {
            report_printf("vorn serve: serve one folder only (see vorn serve --help)\n");
            return 2;
        }
    }
    if (out_dir.empty()) {
        report_printf("vorn serve: the folder to serve is missing (see vorn serve --help)\n");
        return 2;
    }
    {
        std::string h;
        int p = 0;
        // Parsed ahead of start_serving() just to tell the exit statuses apart: a malformed
        // address is a usage error (2), while one that cannot be listened on gives 1.
        if (!parse_listen(listen, h, p)) {
            report_printf("vorn serve: --listen wants ADDR:PORT, [ADDR]:PORT or PORT, not '%s'\n", listen.c_str());
            return 2;
        }
    }
    std::error_code ec;
    if (!fs::is_directory(out_dir, ec)) {
        report_printf("vorn serve: '%s' is not a folder\n", out_dir.c_str());
        return 1;
    }
    // Installed before the server starts, so a signal during the start is not lost: it sets the
    // flag and the wait below ends at once. SIGPIPE is ignored because a client that hangs up
    // during an answer would otherwise end the whole process.
    struct sigaction sa {};
    sa.sa_handler = on_serve_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Kept in a local variable so that leaving the function stops the listener and joins its
    // thread.
    const auto server = start_serving(out_dir, listen);
    if (!server) return 1;
    while (!g_serve_stop.load()) ::usleep(100000);
    std::fprintf(stderr, "vorn serve: stopped\n");
    return 0;
}

#endif

}  // namespace vorn
