// `vorn serve OUTDIR`: a read-only web view of the day tables and pictures `vorn watch` keeps
// below OUTDIR, with a small JSON API. Built where the embeddable HTTP library is found.
#pragma once
#include <memory>
#include <string>

namespace vorn {

// Whether this build has the web view; the text to say when it has not.
bool serve_built();
const char* serve_missing_text();

// A server running on threads of its own until the handle goes.
class ServeHandle {
public:
    virtual ~ServeHandle() = default;
};

// Starts serving `out_dir` on `listen` ("ADDR:PORT", "[ADDR]:PORT" or "PORT" on the loopback
// address); nullptr with the fault reported ("vorn serve: ...") when it cannot listen.
std::unique_ptr<ServeHandle> start_serving(const std::string& out_dir, const std::string& listen);

// `vorn serve ...` (argv[0] is "serve").
int serve_main(int argc, char** argv);

}  // namespace vorn
