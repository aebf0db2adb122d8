#ifndef SV_SIGNAL_HANDLE_HPP
#define SV_SIGNAL_HANDLE_HPP

#include <string>
#include <uv.h>
#include <vector>

// Delivers process signals to one listener as ordinary callbacks of the
// calling thread's event loop.
class SignalHandle
{
public:
	class Listener
	{
	public:
		virtual ~Listener() = default;

	public:
		virtual void OnSignal(SignalHandle* signalHandle, int signum) = 0;
	};

public:
	explicit SignalHandle(Listener* listener);
	SignalHandle(const SignalHandle&)            = delete;
	SignalHandle& operator=(const SignalHandle&) = delete;
	~SignalHandle();

public:
	// The name serves only in error texts.
	void AddSignal(int signum, const std::string& name);

	/* Callbacks fired by libuv events. */
public:
	void OnUvSignal(int signum);

private:
	void InternalClose();

private:
	// Passed by argument.
	Listener* listener{ nullptr };
	// Allocated by this.
	std::vector<uv_signal_t*> uvHandles;
	// Others.
	bool closed{ false };
};

#endif
