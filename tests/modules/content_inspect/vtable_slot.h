// Virtual slot index of a member function, for the layout tests. On the
// Itanium C++ ABI (GCC and Clang on Linux and on MinGW) a pointer to a
// virtual member holds 1 + the byte offset of its vtable entry; a virtual
// destructor takes two entries (complete and deleting), so the first
// operation after it is slot 2.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define TAVRO_TEST_HAVE_VTABLE_SLOT 1

namespace tavro_test {

template <typename F>
std::ptrdiff_t vtable_slot(F member) {
    std::ptrdiff_t raw[2];
    static_assert(sizeof(member) == sizeof(raw), "Itanium member pointer");
    std::memcpy(raw, &member, sizeof(raw));
    if ((raw[0] & 1) == 0) return -1;  // not a virtual member
    return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

}  // namespace tavro_test

#else
#define TAVRO_TEST_HAVE_VTABLE_SLOT 0
#endif
