#define SV_CLASS "SignalHandle"

#include "handles/SignalHandle.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <cstdlib>

namespace
{
	void onSignal(uv_signal_t* handle, int signum)
	{
		auto* signalHandle = static_cast<SignalHandle*>(handle->data);

		if (signalHandle)
		{
			signalHandle->OnUvSignal(signum);
		}
	}
} // namespace

SignalHandle::SignalHandle(Listener* listener) : listener(listener)
{
}

SignalHandle::~SignalHandle()
{
	if (!this->closed)
	{
		InternalClose();
	}
}

void SignalHandle::AddSignal(int signum, const std::string& name)
{
	if (this->closed)
	{
		SV_THROW_ERROR("closed");
	}

	// Room first, so that a started watcher always finds its place in the list.
	this->uvHandles.reserve(this->uvHandles.size() + 1);

	auto* uvHandle = DepLibUV::AllocHandle<uv_signal_t>();

	uvHandle->data = static_cast<void*>(this);

	int err = uv_signal_init(DepLibUV::loop, uvHandle);

	if (err != 0)
	{
		// Never initialised, so the loop does not know it: free it right here.
		std::free(uvHandle);

		SV_THROW_ERROR("uv_signal_init() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	err = uv_signal_start(uvHandle, onSignal, signum);

	if (err != 0)
	{
		uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::OnHandleClosed);

		SV_THROW_ERROR("uv_signal_start() failed for signal %s: %s", name.c_str(), uv_strerror(err));
	}

	this->uvHandles.push_back(uvHandle);
}

void SignalHandle::OnUvSignal(int signum)
{
	this->listener->OnSignal(this, signum);
}

void SignalHandle::InternalClose()
{
	this->closed = true;

	// uv_close() stops each watcher at once; the memory is released by the
	// close callback on a later turn of the loop.
	for (auto* uvHandle : this->uvHandles)
	{
		uvHandle->data = nullptr;
		uv_close(reinterpret_cast<uv_handle_t*>(uvHandle), DepLibUV::OnHandleClosed);
	}
}
