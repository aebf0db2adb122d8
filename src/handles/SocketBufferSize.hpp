#ifndef SV_HANDLES_SOCKET_BUFFER_SIZE_HPP
#define SV_HANDLES_SOCKET_BUFFER_SIZE_HPP

// The body of the send and receive buffer-size accessors shared by the socket
// handles. They are macros, expanded inside each accessor, so that a throw
// line names the accessor's own class (the SV_CLASS of its unit) and function
// (__func__), like every other throw.
//
// uvFunction: uv_send_buffer_size or uv_recv_buffer_size, which also names
// the failure in the error text. uvHandle: pointer to the libuv handle.

#include "SolvarienError.hpp"
#include <cstdint>
#include <uv.h>

// Stores the system's current size (uvFunction reads it when given 0) into
// size, a uint32_t.
#define SV_GET_SOCKET_BUFFER_SIZE(uvFunction, uvHandle, size)                                         \
	do                                                                                               \
	{                                                                                                \
		int currentSize{ 0 };                                                                          \
		const int uvErr = uvFunction(reinterpret_cast<uv_handle_t*>(uvHandle), &currentSize);          \
		if (uvErr != 0)                                                                                \
		{                                                                                              \
			SV_THROW_ERROR(#uvFunction "() failed: %s", uv_strerror(uvErr));                             \
		}                                                                                              \
		(size) = static_cast<uint32_t>(currentSize);                                                   \
	} while (false)

// Hands size, a uint32_t, to the system. A size that is not positive as a
// signed 32-bit value (0, or 2^31 and above) is refused and changes nothing.
#define SV_SET_SOCKET_BUFFER_SIZE(uvFunction, uvHandle, size)                                         \
	do                                                                                               \
	{                                                                                                \
		auto sizeInt = static_cast<int>(size);                                                         \
		if (sizeInt <= 0)                                                                              \
		{                                                                                              \
			SV_THROW_TYPE_ERROR("invalid size: %d", sizeInt);                                            \
		}                                                                                              \
		const int uvErr = uvFunction(reinterpret_cast<uv_handle_t*>(uvHandle), &sizeInt);              \
		if (uvErr != 0)                                                                                \
		{                                                                                              \
			SV_THROW_ERROR(#uvFunction "() failed: %s", uv_strerror(uvErr));                             \
		}                                                                                              \
	} while (false)

#endif
