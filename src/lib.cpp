#define SV_CLASS "solvarien-worker"
// Every line of this unit is the entry's own, whichever of its steps writes
// it: hosts look for "solvarien_worker_run()" in the prefix.
#define SV_FUNCTION "solvarien_worker_run"

#include "lib.hpp"
#include "Channel/ChannelMessageRegistrator.hpp"
#include "Channel/ChannelNotifier.hpp"
#include "DepLibSRTP.hpp"
#include "DepLibUV.hpp"
#include "DepLibWebRTC.hpp"
#include "DepOpenSSL.hpp"
#include "RTC/DtlsTransport.hpp"
#include "RTC/SrtpSession.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "Shared.hpp"
#include "SolvarienError.hpp"
#include "Utils.hpp"
#include "Worker.hpp"
#include "handles/UnixStreamSocketHandle.hpp"
#include <memory>
#include <optional>
#include <stdexcept>

namespace
{
	constexpr int ExitOk{ 0 };
	constexpr int ExitError{ 40 };
	constexpr int ExitSettingsError{ 42 };
	constexpr int ExitAbort{ 134 };

	// No exception may cross into the host (it may well be C): a loop that
	// cannot be created is a broken invariant like any other.
	bool InitLoop()
	{
		try
		{
			DepLibUV::ClassInit();
		}
		catch (...)
		{
			return false;
		}

		return true;
	}

	// Lets whatever was closed finish closing (its handles still belong to
	// the loop), then lets the loop go.
	void DrainAndDestroyLoop()
	{
		try
		{
			DepLibUV::RunLoop();
		}
		catch (...)
		{
		}

		DepLibUV::ClassDestroy();
	}

	void Release(Channel::ChannelSocket* channel, Shared* shared)
	{
		Logger::ClassInit(nullptr);

		delete shared;
		delete channel;
	}

	// A refused command line: the channel closes and its handles finish
	// closing before the loop goes.
	int SettingsFailure(Channel::ChannelSocket* channel, Shared* shared, int code)
	{
		channel->Close();

		DrainAndDestroyLoop();

		Release(channel, shared);

		return code;
	}

	void InitDependencies()
	{
		DepOpenSSL::ClassInit();
		DepLibSRTP::ClassInit();
		DepLibWebRTC::ClassInit();
		Utils::Crypto::ClassInit();
		// The DTLS context (certificate, fingerprints) and the SRTP crypto
		// types are set up before any transport can ask for them; a
		// certificate or key file that cannot be used fails the start-up.
		RTC::DtlsTransport::ClassInit();
		RTC::SrtpSession::ClassInit();
	}

	void DestroyDependencies()
	{
		RTC::DtlsTransport::ClassDestroy();
		DepLibSRTP::ClassDestroy();
		Utils::Crypto::ClassDestroy();
		DepLibWebRTC::ClassDestroy();
		DepLibUV::ClassDestroy();
	}

	// Step 1, before anything else exists. In fd mode the channel's
	// descriptors are judged before the loop makes its own: a host that left
	// one closed would otherwise see the loop take its number (for its epoll
	// descriptor or libuv's signal pipe), and the channel would then read and
	// write libuv's descriptors. False (after the error line) when one is
	// refused; nothing was created then, and the host's descriptors stay as
	// they were. Callback mode uses no descriptor.
	bool ChannelDescriptorsUsable(ChannelReadFn channelReadFn, int consumerChannelFd, int producerChannelFd)
	{
		if (channelReadFn)
		{
			return true;
		}

		try
		{
			UnixStreamSocketHandle::CheckDescriptor(consumerChannelFd);
			UnixStreamSocketHandle::CheckDescriptor(producerChannelFd);
		}
		catch (const SolvarienError& error)
		{
			SV_ERROR("error creating the Channel: %s", error.what());

			return false;
		}

		return true;
	}

	// Step 2, on the thread's new loop: the channel over the host's callbacks
	// when it gave a read function, else over its two descriptors. Null
	// (after the error line for a SolvarienError) when it cannot be made; the
	// loop is gone then too.
	Channel::ChannelSocket* CreateChannel(
	  int consumerChannelFd,
	  int producerChannelFd,
	  ChannelReadFn channelReadFn,
	  void* channelReadCtx,
	  ChannelWriteFn channelWriteFn,
	  void* channelWriteCtx)
	{
		try
		{
			return channelReadFn
			         ? new Channel::ChannelSocket(channelReadFn, channelReadCtx, channelWriteFn, channelWriteCtx)
			         : new Channel::ChannelSocket(consumerChannelFd, producerChannelFd);
		}
		catch (const SolvarienError& error)
		{
			SV_ERROR("error creating the Channel: %s", error.what());
		}
		catch (...)
		{
		}

		// Let whatever the failed channel closed finish closing.
		DrainAndDestroyLoop();

		return nullptr;
	}

	// Step 3: the command line into this thread's settings. Nothing when they
	// are in force; otherwise the exit code, and the channel and `shared` are
	// gone (a refused command line also closes the channel and lets the loop
	// go; a broken invariant leaves the loop as it is).
	std::optional<int> ApplySettings(int argc, char* argv[], Channel::ChannelSocket* channel, Shared* shared)
	{
		try
		{
			Settings::SetConfiguration(argc, argv);
		}
		catch (const SolvarienTypeError& error)
		{
			SV_ERROR("settings error: %s", error.what());

			return SettingsFailure(channel, shared, ExitSettingsError);
		}
		catch (const SolvarienError& error)
		{
			SV_ERROR("unexpected settings error: %s", error.what());

			return SettingsFailure(channel, shared, ExitError);
		}
		catch (...)
		{
			Release(channel, shared);

			return ExitAbort;
		}

		return std::nullopt;
	}

	// Step 4: announces the start, starts the libraries, runs the Worker
	// until it has closed and shuts the libraries down again; always releases
	// the channel and `shared`, and gives the exit code. A failure on the way
	// skips the remaining shut-down steps and leaves the loop open.
	int RunWorker(const char* version, Channel::ChannelSocket* channel, Shared* shared)
	{
		SV_DEBUG_TAG(info, "starting solvarien-worker process [version:%s]", version ? version : "");
		SV_DEBUG_TAG(info, "little-endian CPU detected");
		SV_DEBUG_TAG(info, "64 bits architecture detected");

		Settings::PrintConfiguration();
		DepLibUV::PrintVersion();

		std::unique_ptr<Worker> worker;
		int exitCode{ ExitOk };

		try
		{
			InitDependencies();

			SV_DEBUG_TAG(info, "creating Worker instance");

			// Runs the loop until the worker is closed.
			worker = std::make_unique<Worker>(channel, shared);

			SV_DEBUG_TAG(info, "Worker instance terminated");

			DestroyDependencies();
		}
		catch (const SolvarienError& error)
		{
			worker.reset();

			SV_ERROR("failure exit: %s", error.what());

			exitCode = ExitError;
		}
		catch (...)
		{
			worker.reset();

			exitCode = ExitAbort;
		}

		worker.reset();

		Release(channel, shared);

		return exitCode;
	}
} // namespace

extern "C" int solvarien_worker_run(
  int argc,
  char* argv[],
  const char* version,
  int consumerChannelFd,
  int producerChannelFd,
  ChannelReadFn channelReadFn,
  void* channelReadCtx,
  ChannelWriteFn channelWriteFn,
  void* channelWriteCtx)
{
	if (!ChannelDescriptorsUsable(channelReadFn, consumerChannelFd, producerChannelFd))
	{
		return ExitError;
	}

	if (!InitLoop())
	{
		return ExitAbort;
	}

	auto* channel = CreateChannel(
	  consumerChannelFd, producerChannelFd, channelReadFn, channelReadCtx, channelWriteFn, channelWriteCtx);

	if (!channel)
	{
		return ExitError;
	}

	// Owns the registrator and the notifier.
	auto* shared =
	  new Shared(new Channel::ChannelMessageRegistrator(), new Channel::ChannelNotifier(channel));

	Logger::ClassInit(channel);

	if (const auto exitCode = ApplySettings(argc, argv, channel, shared))
	{
		return *exitCode;
	}

	return RunWorker(version, channel, shared);
}
