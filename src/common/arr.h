// Fixed-extent arrays indexed from 1, as the record layouts and algorithms number them.
// Index checks are compiled in unless VORN_UNCHECKED is defined (the benchmark build).
#pragma once
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace vorn {

[[noreturn]] inline void index_fault(long i, long n) {
    throw std::out_of_range("index " + std::to_string(i) + " outside 1.." + std::to_string(n));
}

template <typename T, std::size_t N>
struct Arr1 {
    std::array<T, N> v{};

    static constexpr long size() { return static_cast<long>(N); }
    T& operator()(long i) {
#ifndef VORN_UNCHECKED
        if (i < 1 || i > static_cast<long>(N)) index_fault(i, N);
#endif
        return v[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(long i) const {
#ifndef VORN_UNCHECKED
        if (i < 1 || i > static_cast<long>(N)) index_fault(i, N);
#endif
        return v[static_cast<std::size_t>(i - 1)];
    }
    void fill(const T& x) { v.fill(x); }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

// 1-based, column-major storage: A(i, j) is element (i-1) + (j-1)*N1, i varying fastest.
template <typename T, std::size_t N1, std::size_t N2>
struct Arr2 {
    std::array<T, N1 * N2> v{};

    static constexpr long size1() { return static_cast<long>(N1); }
    static constexpr long size2() { return static_cast<long>(N2); }
    T& operator()(long i, long j) {
#ifndef VORN_UNCHECKED
        if (i < 1 || i > static_cast<long>(N1)) index_fault(i, N1);
        if (j < 1 || j > static_cast<long>(N2)) index_fault(j, N2);
#endif
        return v[static_cast<std::size_t>((j - 1) * static_cast<long>(N1) + (i - 1))];
    }
    const T& operator()(long i, long j) const {
#ifndef VORN_UNCHECKED
        if (i < 1 || i > static_cast<long>(N1)) index_fault(i, N1);
        if (j < 1 || j > static_cast<long>(N2)) index_fault(j, N2);
#endif
        return v[static_cast<std::size_t>((j - 1) * static_cast<long>(N1) + (i - 1))];
    }
    void fill(const T& x) { v.fill(x); }
};

}  // namespace vorn
