// One synthetic sounding: the profile, the station and time, the ionogram grid, the traces
// computed from them, and the SAO record and true-profile rows written for it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "synth/magnetoionic.h"
#include "synth/profile_model.h"
#include "synth/virtual_height.h"

namespace vorn::synth {

struct SoundingDesc {
    ProfileDesc profile;
    LayerDesc ea;                  // separate Ea layer with a trace of its own (optional)
    double lat = 40.0, lon = 255.0;  // degrees north, degrees east
    double gyro = 1.3, dip = 62.0;   // MHz, degrees
    double ssn = 100.0;              // sunspot number written into the record
    int year = 2020, doy = 172, hour = 18, minute = 0, second = 0;  // UT
    double fstep = 0.05;           // frequency step, MHz: 0.2, 0.1, 0.05, 0.025, 0.01, 0.005
    double hgrid = 5.0;            // range step, km: 2.5, 5, 10
    double fmin = 1.0;             // lowest sounding frequency, MHz
    double hmax = 1000.0;          // trace points above this virtual height are cut (see below)
    bool e_trace = true;           // write the E trace of an E layer
    bool write_hpf = true;         // write h'F (characteristic 11)
    int e_points = -1, f1_points = -1, f2_points = -1, ea_points = -1;  // keep the top N (-1 all)
};

// A trace on the frequency grid: grid indices k (frequency k*fstep) and virtual heights,
// in increasing frequency, contiguous in k. A point without echo (the grid line of the
// critical frequency when that line is not below the true peak) has echo = false and is
// written with height 0, which the reader's range-index and height tests skip.
struct Trace {
    std::vector<int> k;
    std::vector<double> f, h;
    std::vector<bool> echo;
    bool empty() const { return k.empty(); }
};

struct Sounding {
    Profile profile;
    Trace e, f1, f2, ea;
    // Critical frequencies written as characteristics: the true ones truncated to 0.001 MHz.
    double foe = 0, fof1 = 0, fof2 = 0;
    double fmine = 0, fminf = 0, hpf = 0;
};

// Check the description, build the profile and compute the traces. Returns "" or the reason
// the sounding cannot be made.
std::string make_sounding(const SoundingDesc& d, const Quadrature& q, Sounding& s);

// Measurement errors of the written values: independent Gaussian errors of standard deviation
// height_km on every virtual height with an echo and frequency_MHz on the written foE, foF1 and
// foF2. The error of a value depends only on the seed, the record number and the value's place
// in the record (its group and element), not on other records or on random draws elsewhere.
struct Noise {
    double height_km = 0.0;
    double frequency_MHz = 0.0;
    uint32_t seed = 1;
};

// The sounding as written with the errors of record `recno` added: heights kept within the
// range grid (the 60 km range start up to the top of its 512 ranges), critical frequencies
// truncated to 0.001 MHz like the exact ones and kept at least one frequency step, h'F the
// lowest F height after the errors. A sigma of 0 leaves its values exactly as they are.
Sounding with_noise(const SoundingDesc& d, const Sounding& s, const Noise& n, int recno);

// Fill the SAO record buffers of the run state with the sounding (format version 5, preface
// style "FE"); `recno` numbers the record in the system text.
void fill_sao_record(const SoundingDesc& d, const Sounding& s, int recno);

// Rows "record,height_km,fn_mhz" of the true profile from its base to the F2 peak, every
// `step` km plus the ends of each piece.
void write_profile_rows(std::FILE* out, const Profile& p, int recno, double step);
// Header of the profile file.
void write_profile_header(std::FILE* out);

// One line of the truth summary (layer parameters as built), and its header.
void write_truth_header(std::FILE* out);
void write_truth_row(std::FILE* out, const SoundingDesc& d, const Sounding& s, int recno);

// Frequency-step and range codes of the old-style preface: code character, or 0 when the
// value has no code.
char fstep_code(double fstep);
char hgrid_code(double hgrid);

}  // namespace vorn::synth
