// Fuzz target: a control-channel message as the host hands it over in
// callback mode. Byte 0 sets how far past an aligned address the message
// lies; the rest is the bare message. A fake worker (the one of the channel
// checks) answers requests and notifications.

#include "Channel/ChannelTestHost.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
	std::unique_ptr<channelTest::CallbackHost> host;
	std::unique_ptr<channelTest::TestWorker> worker;
} // namespace

// With SV_FUZZ_WRITE_SEEDS=<dir>, writes a few well-formed messages there
// (with the alignment byte) as a starting corpus.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	const char* dir = std::getenv("SV_FUZZ_WRITE_SEEDS");

	if (!dir)
	{
		return 0;
	}

	using namespace channelTest;

	const std::vector<Bytes> frames = {
		RequestFrame(1u, Method::WORKER_DUMP, ""),
		RequestFrame(2u, Method::WORKER_UPDATE_SETTINGS, ""),
		RequestFrame(3u, Method::ROUTER_DUMP, "accept"),
		RequestFrame(4u, Method::ROUTER_DUMP, "typeError"),
		RequestFrame(5u, Method::ROUTER_DUMP, "tooBig"),
		RequestFrame(6u, Method::ROUTER_DUMP, "halfBuilt"),
		RequestFrame(7u, Method::ROUTER_DUMP, "silent"),
		NotificationFrame(Event::WORKER_CLOSE, ""),
		NotificationFrame(Event::PRODUCER_SEND, "throw"),
		NotificationFrame(Event::TRANSPORT_SEND_RTCP, "x"),
		MessageFrame(1u),
		MessageFrame(2u),
		MessageFrame(3u),
		MessageFrame(4u),
	};
	size_t n{ 0u };

	for (const auto& frame : frames)
	{
		const Bytes bare = Bare(frame);
		const std::string path = std::string(dir) + "/seed" + std::to_string(n++);
		FILE* file = std::fopen(path.c_str(), "wb");

		if (!file)
		{
			continue;
		}

		std::fputc(0, file);
		std::fwrite(bare.data(), 1, bare.size(), file);
		std::fclose(file);
	}

	std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	fuzzCommon::Init();

	if (size < 1u)
	{
		return 0;
	}

	if (!host)
	{
		host   = std::make_unique<channelTest::CallbackHost>();
		worker = std::make_unique<channelTest::TestWorker>(host->GetChannel());
	}

	host->Queue(channelTest::Bytes(data + 1, data + size), data[0] & 0x07u);

	while (host->GetChannel()->CallbackRead())
	{
	}

	host->received.clear();
	worker->requests.clear();
	worker->notifications.clear();

	// A "worker.close" notification ends the channel: start over.
	if (host->GetChannel()->IsClosed())
	{
		worker.reset();
		host.reset();
	}

	return 0;
}
