#pragma once
// Memory for the byte buffers pages send to the host, kept between uploads.
//
// Touching fresh memory costs far more than filling it: every page must be
// backed on first touch (by the kernel, and under a hypervisor by the host
// as well), which for a 10 MiB picture took 30-50 ms against under 1 ms to
// copy the bytes in. Freed, such a block goes back to the system and the next
// upload pays again. So one buffer of up to kKeptReceiveBytes is kept when
// its bytes have been used, and one is touched in at start-up, off the main
// thread, for the first upload.
//
// Thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qavo {

inline constexpr size_t kKeptReceiveBytes = size_t{16} << 20;

// A zero-filled buffer of `size` bytes: the kept one when it is large
// enough and `size` is at least 1 MiB, fresh memory otherwise.
std::vector<uint8_t> receive_buffer(size_t size);

// Takes a used buffer back: kept (its bytes left as they are until it is
// handed out again, zero-filled) when it holds 1 MiB to kKeptReceiveBytes and
// no larger one is kept; freed otherwise.
void keep_receive_buffer(std::vector<uint8_t>&& buffer);

// Touches in a buffer of kKeptReceiveBytes and keeps it; a no-op when one is
// kept already.
void warm_receive_buffer();

// The capacity of the buffer kept now; 0 when none is.
size_t kept_receive_capacity();

}  // namespace qavo
