// Inverts the soundings of an SAO file one at a time, as a host program would that receives
// them one by one, and writes them to OUTPUT: the same bytes as `vorn INPUT OUTPUT`.
//   VORN_DATA=<prefix>/share/vorn invert_day INPUT OUTPUT
#include <cstdio>
#include <exception>
#include <vector>

#include <vorn/vorn.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: invert_day INPUT OUTPUT\n");
        return 2;
    }
    try {
        vorn::Run run(vorn::RunOptions::parse("1", "0.01"));
        std::vector<vorn::Sounding> out;
        vorn::Counts counts;
        int status = 0;
        for (const vorn::Sounding& s : vorn::read_records(argv[1])) {
            vorn::Outcome o = run.invert(s);
            for (const vorn::Report& r : o.reports) std::fprintf(stderr, "%s\n", vorn::render(r).c_str());
            if (o.status > status) status = o.status;
            counts.add(o.counts);
            out.insert(out.end(), o.output.begin(), o.output.end());
        }
        vorn::write_records(argv[2], out);
        std::fprintf(stderr, "invert_day: %s\n", counts.text().c_str());
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "invert_day: %s\n", e.what());
        return 1;
    }
}
