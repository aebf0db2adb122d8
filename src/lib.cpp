#define SV_CLASS "solvarien-worker"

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
#include <memory>
#include <stdexcept>

namespace
{
	constexpr int ExitOk{ 0 };
	constexpr int ExitError{ 40 };
	constexpr int ExitSettingsError{ 42 };
	constexpr int ExitAbort{ 134 };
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
	// No exception may cross into the host (it may well be C): a loop that
	// cannot be created is a broken invariant like any other.
	try
	{
		DepLibUV::ClassInit();
	}
	catch (...)
	{
		return ExitAbort;
	}

	Channel::ChannelSocket* channel{ nullptr };

	try
	{
		if (channelReadFn)
		{
			channel = new Channel::ChannelSocket(channelReadFn, channelReadCtx, channelWriteFn, channelWriteCtx);
		}
		else
		{
			channel = new Channel::ChannelSocket(consumerChannelFd, producerChannelFd);
		}
	}
	catch (const SolvarienError& error)
	{
		SV_ERROR("error creating the Channel: %s", error.what());
	}
	catch (...)
	{
	}

	if (!channel)
	{
		// Let whatever the failed channel closed finish closing.
		try
		{
			DepLibUV::RunLoop();
		}
		catch (...)
		{
		}

		DepLibUV::ClassDestroy();

		return ExitError;
	}

	// Owns the registrator and the notifier.
	auto* shared =
	  new Shared(new Channel::ChannelMessageRegistrator(), new Channel::ChannelNotifier(channel));

	Logger::ClassInit(channel);

	const auto release = [channel, shared]()
	{
		Logger::ClassInit(nullptr);

		delete shared;
		delete channel;
	};

	// A refused command line: the channel closes and its handles finish
	// closing before the loop goes.
	const auto settingsFailure = [channel, &release](int code)
	{
		channel->Close();

		try
		{
			DepLibUV::RunLoop();
		}
		catch (...)
		{
		}

		DepLibUV::ClassDestroy();

		release();

		return code;
	};

	try
	{
		Settings::SetConfiguration(argc, argv);
	}
	catch (const SolvarienTypeError& error)
	{
		SV_ERROR("settings error: %s", error.what());

		return settingsFailure(ExitSettingsError);
	}
	catch (const SolvarienError& error)
	{
		SV_ERROR("unexpected settings error: %s", error.what());

		return settingsFailure(ExitError);
	}
	catch (...)
	{
		release();

		return ExitAbort;
	}

	SV_DEBUG_TAG(info, "starting solvarien-worker process [version:%s]", version ? version : "");
	SV_DEBUG_TAG(info, "little-endian CPU detected");
	SV_DEBUG_TAG(info, "64 bits architecture detected");

	Settings::PrintConfiguration();
	DepLibUV::PrintVersion();

	std::unique_ptr<Worker> worker;
	int exitCode{ ExitOk };

	try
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

		SV_DEBUG_TAG(info, "creating Worker instance");

		worker = std::make_unique<Worker>(channel, shared);

		SV_DEBUG_TAG(info, "Worker instance terminated");

		RTC::DtlsTransport::ClassDestroy();
		DepLibSRTP::ClassDestroy();
		Utils::Crypto::ClassDestroy();
		DepLibWebRTC::ClassDestroy();
		DepLibUV::ClassDestroy();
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

	release();

	return exitCode;
}
