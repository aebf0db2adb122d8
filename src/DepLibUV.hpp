#ifndef SV_DEP_LIBUV_HPP
#define SV_DEP_LIBUV_HPP

#include <cstdint>
#include <cstdlib>
#include <new>
#include <uv.h>

class DepLibUV
{
public:
	static void ClassInit();
	static void ClassDestroy();
	static void PrintVersion();
	static void RunLoop();
	static uv_loop_t* GetLoop()
	{
		return DepLibUV::loop;
	}
	static uint64_t GetTimeNs()
	{
		return uv_hrtime();
	}
	static uint64_t GetTimeUs()
	{
		return uv_hrtime() / 1000u;
	}
	static uint64_t GetTimeMs()
	{
		return uv_hrtime() / 1000000u;
	}
	static int64_t GetTimeUsInt64()
	{
		return static_cast<int64_t>(DepLibUV::GetTimeUs());
	}
	static int64_t GetTimeMsInt64()
	{
		return static_cast<int64_t>(DepLibUV::GetTimeMs());
	}

	// Every libuv handle of the core is allocated here and released by
	// CloseAndFree()/OnHandleClosed(), so the loop teardown, which closes
	// handles it finds still open, frees them the same way.
	template<typename T>
	static T* AllocHandle()
	{
		void* mem = std::calloc(1, sizeof(T));

		if (!mem)
		{
			throw std::bad_alloc();
		}

		return static_cast<T*>(mem);
	}
	// Close callback that releases the handle's memory.
	static void OnHandleClosed(uv_handle_t* handle)
	{
		std::free(handle);
	}

public:
	thread_local static uv_loop_t* loop;
	thread_local static int64_t ntpOffsetMs;
};

#endif
