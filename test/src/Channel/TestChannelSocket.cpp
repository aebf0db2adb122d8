// Checks the channel as a carrier of messages: cutting the incoming bytes into frames, dropping
// malformed ones, size limits, notifications both ways, closing, and callback mode. PipeHost feeds
// raw bytes, split or joined at will, while CallbackHost queues single messages and counts the
// read and free calls made for them. A TestWorker on the host's channel records what was
// dispatched, and what the channel sends back lands in host.received. Incoming data is handled
// while RunUntil turns the loop, so the checks send first, then run the loop, with ErrorLines
// around that run where log lines matter.
#define SV_CLASS "TestChannelSocket"

#include "Channel/ChannelNotifier.hpp"
#include "Channel/ChannelSocket.hpp"
#include "Channel/ChannelTestHost.hpp"
#include "FBS/producer_generated.h"
#include "DepLibUV.hpp"
#include "Settings.hpp"
#include "handles/LoopHelpers.hpp"
#include "testHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

using namespace channelTest;

namespace
{
	// The worker's error lines, captured at level error. No check assertion
	// may run while capturing.
	class ErrorLines
	{
	public:
		// Members are initialised in the order of their declaration: the old level is saved, the
		// capture of stderr begins, and only then are error lines let through.
		ErrorLines() : saved(Settings::configuration.logLevel), capture(STDERR_FILENO)
		{
			Settings::configuration.logLevel = LogLevel::LOG_ERROR;
		}
		// Restores the level even when Stop was not called; after Stop it just writes the saved
		// value again.
		~ErrorLines()
		{
			Settings::configuration.logLevel = this->saved;
		}

	public:
		std::string Stop()
		{
			// The level goes back first, then the capture ends and hands over the text it
			// collected.
			Settings::configuration.logLevel = this->saved;

			return this->capture.Stop();
		}

	private:
		LogLevel saved;
		helpers::OutputCapture capture;
	};

	// A notification for a producer carrying `payloadLen` bytes in its body,
	// so that frames of any size can be made.
	Bytes sizedNotification(size_t payloadLen)
	{
		return NotificationFrame(
		  Event::PRODUCER_SEND,
		  "big",
		  static_cast<uint8_t>(FBS::Notification::Body::Producer_SendNotification),
		  [payloadLen](flatbuffers::FlatBufferBuilder& fbb)
		  {
			  uint8_t* bytes{ nullptr };
			  // The vector has to be complete before StartTable, as FlatBuffers does not allow one
			  // inside an open table. Its bytes are undefined until the memset below fills them.
			  auto data  = fbb.CreateUninitializedVector(payloadLen, 1, &bytes);
			  std::memset(bytes, 0x61, payloadLen);
			  auto start = fbb.StartTable();
			  // In FlatBuffers 4 is the vtable offset of a table's first field, so the vector
			  // becomes that field.
			  fbb.AddOffset(4, flatbuffers::Offset<void>(data));

			  return flatbuffers::Offset<void>(fbb.EndTable(start));
		  });
	}

	// A frame whose total size (prefix included) is exactly `frameLen`.
	Bytes frameOfSize(size_t frameLen)
	{
		// Padding keeps the frame from growing evenly with the payload, so the size of an empty
		// frame gives an estimate and the payloads up to 8 bytes either side of it are tried. With
		// a frameLen of 1000 and an overhead of 100 these are 892 to 908. The frame has to be at
		// least overhead + 8 bytes, or the unsigned subtraction wraps.
		const size_t overhead = sizedNotification(0u).size();

		for (size_t payloadLen = frameLen - overhead - 8u; payloadLen <= frameLen - overhead + 8u;
		     ++payloadLen)
		{
			auto frame = sizedNotification(payloadLen);

			if (frame.size() == frameLen)
			{
				return frame;
			}
		}

		FAIL("no frame of " << frameLen << " bytes");

		// FAIL throws, so this is not reached; it only gives the function a return value on each
		// path.
		return {};
	}
} // namespace

TEST_CASE("ChannelSocket splits the consumer stream into frames", "[channel][socket]")
{
	PipeHost host;
	TestWorker worker(host.GetChannel());

	const Bytes a = RequestFrame(1, Method::ROUTER_DUMP, "accept");
	const Bytes b = RequestFrame(2, Method::ROUTER_DUMP, "accept");
	const Bytes c = RequestFrame(3, Method::ROUTER_DUMP, "accept");

	// Collects the ids in order of arrival, so one comparison checks the number of replies and
	// their order.
	auto responseIds = [&]()
	{
		std::vector<uint32_t> ids;

		for (const auto& message : host.received)
		{
			REQUIRE(message.IsValid());
			ids.push_back(message.Response()->id());
		}

		return ids;
	};

	SECTION("several frames in one read, the last one incomplete")
	{
		const Bytes all = Concat({ a, b, c });

		// Two whole frames and the head of the third.
		host.SendBytes(Bytes(all.begin(), all.end() - 5));
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 2u; }));
		// This short wait is meant to run out: the third frame lacks its last 5 bytes and must not
		// be dispatched yet.
		REQUIRE_FALSE(host.RunUntil([&]() { return host.received.size() > 2u; }, 100));

		// Exactly the 5 bytes held back above, so the third frame is complete only if the channel
		// kept its head between the reads.
		host.SendBytes(Bytes(all.end() - 5, all.end()));
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 3u; }));
		REQUIRE(responseIds() == std::vector<uint32_t>{ 1, 2, 3 });
	}

	SECTION("a frame arriving byte by byte, the prefix split too")
	{
		// Stops one byte short of the end. Each byte is followed by a brief run of the loop, so
		// that the channel can read it alone; the first four of them are the length prefix.
		for (size_t i{ 0u }; i < a.size() - 1u; ++i)
		{
			host.SendBytes(Bytes{ a[i] });
			REQUIRE_FALSE(host.RunUntil([&]() { return !host.received.empty(); }, 5));
		}

		// The last byte completes it; nothing was dispatched before.
		host.SendBytes(Bytes{ a.back() });
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 1u; }));
		REQUIRE(worker.requests.size() == 1u);
		REQUIRE(responseIds() == std::vector<uint32_t>{ 1 });
	}

	SECTION("a frame split after its prefix, following a complete frame")
	{
		const Bytes all = Concat({ a, b });

		// The first frame whole and just the 4-byte prefix of the second, so the channel knows a
		// length but has none of the message it belongs to.
		host.SendBytes(Bytes(all.begin(), all.begin() + static_cast<long>(a.size()) + 4));
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 1u; }));

		host.SendBytes(Bytes(all.begin() + static_cast<long>(a.size()) + 4, all.end()));
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 2u; }));
		REQUIRE(responseIds() == std::vector<uint32_t>{ 1, 2 });
	}
}

TEST_CASE("ChannelSocket takes both ways of framing a message", "[channel][socket]")
{
	// A message with an 8-byte field (the trace's timestamp), so that the
	// builder aligns it to 8 bytes: finished size-prefixed, it is aligned from
	// the prefix on; finished bare with the length written apart, from the
	// message on.
	auto build = [](flatbuffers::FlatBufferBuilder& fbb)
	{
		auto trace = FBS::Producer::CreateTraceNotification(
		  fbb, FBS::Producer::TraceEventType::RTP, 0x0102030405060708u);
		auto notification = FBS::Notification::CreateNotificationDirect(
		  fbb,
		  "p1",
		  Event::PRODUCER_SEND,
		  FBS::Notification::Body::Producer_TraceNotification,
		  trace.Union());

		return FBS::Message::CreateMessage(fbb, FBS::Message::Body::Notification, notification.Union());
	};

	// A builder can be finished only once unless it is cleared, so the same content is built
	// twice.
	flatbuffers::FlatBufferBuilder prefixedBuilder;
	flatbuffers::FlatBufferBuilder bareBuilder;

	prefixedBuilder.FinishSizePrefixed(build(prefixedBuilder));
	bareBuilder.Finish(build(bareBuilder));

	const Bytes prefixed(
	  prefixedBuilder.GetBufferPointer(), prefixedBuilder.GetBufferPointer() + prefixedBuilder.GetSize());
	const Bytes bare(bareBuilder.GetBufferPointer(), bareBuilder.GetBufferPointer() + bareBuilder.GetSize());
	// The prefix counts the message alone, without its own four bytes.
	const Bytes lengthApart = Concat({ Prefix(static_cast<uint32_t>(bare.size())), bare });

	// The two frames really differ in their alignment.
	{
		std::vector<uint64_t> aligned(lengthApart.size() / 8u + 1u);

		std::memcpy(aligned.data(), lengthApart.data(), lengthApart.size());

		flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(aligned.data()), lengthApart.size());

		// The timestamp is aligned from the start of the bare message; four bytes of prefix in
		// front move it off the 8-byte boundary, for example from offset 16 to 20, and the
		// verifier refuses that.
		REQUIRE_FALSE(FBS::Message::VerifySizePrefixedMessageBuffer(verifier));
	}

	PipeHost host;
	TestWorker worker(host.GetChannel());

	// Each at an aligned and at a misaligned place of the stream.
	host.SendBytes(Concat({ prefixed, lengthApart, Prefix(1), Bytes{ 0 }, lengthApart, prefixed }));

	// The one-byte frame takes five bytes with its prefix and shifts the two frames behind it by
	// that much. Capturing can begin after the send because the bytes are only handled once the
	// loop runs.
	ErrorLines errorLines;
	const bool dispatched = host.RunUntil([&]() { return worker.notifications.size() == 4u; });
	const std::string lines = errorLines.Stop();

	REQUIRE(dispatched);

	for (const auto& notification : worker.notifications)
	{
		REQUIRE(notification.handlerId == "p1");
		REQUIRE(notification.bodyType == FBS::Notification::Body::Producer_TraceNotification);
		// This is the 8-byte field whose alignment differs between the two framings, so it has to
		// read back correctly from all four frames.
		REQUIRE(notification.traceTimestamp == 0x0102030405060708u);
	}

	// Only the one-byte frame was discarded.
	REQUIRE_THAT(lines, Catch::Matchers::ContainsSubstring("discarding wrong Channel data"));
}

TEST_CASE("ChannelSocket drops malformed frames and keeps running", "[channel][socket]")
{
	const Bytes request = RequestFrame(9, Method::WORKER_DUMP, "w");
	const Bytes noHandlerId = RequestFrame(5, Method::ROUTER_DUMP, nullptr);
	// Loses 8 bytes at the end, and the prefix is then rewritten to match: a 60-byte request
	// becomes 52 bytes with a prefix of 48. The stream thus stays in step, and the frame behind it
	// is still found.
	Bytes truncated(request.begin(), request.end() - 8);
	Bytes badOffset = request;

	// Shorter length, same bytes: the message's offsets now reach past it.
	const Bytes truncatedPrefix = Prefix(static_cast<uint32_t>(truncated.size() - 4u));
	std::copy(truncatedPrefix.begin(), truncatedPrefix.end(), truncated.begin());
	// The root offset pointing far outside the frame.
	badOffset[4] = 0xF0;
	// Bytes 4 to 7 follow the prefix and hold the root offset in little-endian order, so it reads
	// as 0x7FFFFFF0. The prefix itself stays right, which confines the damage to this frame.
	badOffset[5] = 0xFF;
	badOffset[6] = 0xFF;
	badOffset[7] = 0x7F;

	struct Case
	{
		const char* what;
		Bytes frame;
	};

	// clang-format off
	const Case cases[] =
	{
		{ "zero-length frame",         Prefix(0)                                                    },
		{ "one garbage byte",          Concat({ Prefix(1), Bytes{ 0xFF } })                         },
		{ "odd-sized garbage",         Concat({ Prefix(7), Bytes{ 1, 2, 3, 4, 5, 6, 7 } })          },
		{ "truncated message",         truncated                                                    },
		{ "root offset out of frame",  badOffset                                                    },
		{ "request without handler id", noHandlerId                                                 },
		{ "notification without handler id", NotificationFrame(Event::PRODUCER_SEND, nullptr)      },
		{ "message of type NONE",      MessageFrame(0)                                              },
		{ "message of type Response",  MessageFrame(2)                                              },
		{ "message of type Log",       MessageFrame(4)                                              },
		{ "unknown message type",      MessageFrame(9)                                              },
	};
	// clang-format on

	for (const auto& c : cases)
	{
		CAPTURE(c.what);

		// A new host and worker for each row, so the counts below start from zero.
		PipeHost host;
		TestWorker worker(host.GetChannel());

		// The bad frame, then a good one behind it in the same write: the good
		// one may land at any alignment.
		host.SendBytes(Concat({ c.frame, request }));

		ErrorLines errorLines;
		// The bad frame lies ahead of the good one in the stream, so the reply to the good one
		// means that the bad one has been dealt with.
		const bool answered = host.RunUntil([&]() { return host.received.size() == 1u; });
		const std::string lines = errorLines.Stop();

		REQUIRE(answered);
		REQUIRE(host.received[0].Response()->id() == 9u);
		// Only the good request may be recorded. The frames without a handler id have a known
		// type, yet they must be discarded before the worker sees them.
		REQUIRE(worker.requests.size() == 1u);
		REQUIRE(worker.notifications.empty());
		REQUIRE_THAT(
		  lines,
		  Catch::Matchers::ContainsSubstring(
		    "Channel::ChannelSocket::OnConsumerSocketMessage() | discarding wrong Channel data"));
	}
}

TEST_CASE("ChannelSocket size limits", "[channel][socket][limits]")
{
	SECTION("an incoming frame of the largest size is dispatched")
	{
		PipeHost host;
		TestWorker worker(host.GetChannel());

		// BufferSize is measured against the whole frame, prefix included, while MessageMaxLen in
		// the sections below is measured against the message alone.
		host.SendBytes(frameOfSize(Channel::ChannelSocket::BufferSize));
		// A notification gets no reply, so this request provides one to wait for.
		host.SendBytes(RequestFrame(1, Method::ROUTER_DUMP, "accept"));

		// The longer limit leaves time for a frame of this size to pass through the pipe in
		// pieces.
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 1u; }, 30000));
		REQUIRE(worker.notifications.size() == 1u);
		REQUIRE(worker.notifications[0].handlerId == "big");
		REQUIRE(worker.channelClosedCount == 0u);
	}

	SECTION("one byte more closes the consumer side")
	{
		PipeHost host;
		TestWorker worker(host.GetChannel());

		// The announced length is one above the limit and the body really follows, so it is the
		// size that counts here and not an unfinished stream.
		host.SendBytes(Prefix(static_cast<uint32_t>(Channel::ChannelSocket::MessageMaxLen + 1u)));
		host.SendBytes(Bytes(Channel::ChannelSocket::MessageMaxLen + 1u, 0x00));

		// Neither a reply nor a notification will come, so the report to the listener is what can
		// be waited for.
		REQUIRE(host.RunUntil([&]() { return worker.channelClosedCount == 1u; }, 30000));
		REQUIRE(worker.notifications.empty());
	}

	SECTION("outgoing buffers up to the limit are sent, larger ones dropped")
	{
		CallbackHost host;
		TestWorker worker(host.GetChannel());
		// One byte over the limit. The first send passes size() - 1, so the same buffer serves
		// both sides of the limit.
		Bytes big(Channel::ChannelSocket::MessageMaxLen + 1u, 0x00);

		// Any bytes: the channel does not look into what it sends.
		host.GetChannel()->Send(big.data(), static_cast<uint32_t>(big.size() - 1u));

		ErrorLines errorLines;
		host.GetChannel()->Send(big.data(), static_cast<uint32_t>(big.size()));
		const std::string lines = errorLines.Stop();

		// No loop run is needed: in callback mode the message is with the host by the time Send
		// returns.
		REQUIRE(host.received.size() == 1u);
		REQUIRE(host.received[0].Size() == Channel::ChannelSocket::MessageMaxLen);
		REQUIRE_THAT(
		  lines, Catch::Matchers::ContainsSubstring("Channel::ChannelSocket::Send() | message too big"));
	}
}

TEST_CASE("ChannelSocket notifications in and out", "[channel][socket][notification]")
{
	PipeHost host;
	TestWorker worker(host.GetChannel());
	Channel::ChannelNotifier notifier(host.GetChannel());

	SECTION("the four host events reach the listener with their names")
	{
		host.SendBytes(NotificationFrame(Event::TRANSPORT_SEND_RTCP, "t1"));
		host.SendBytes(NotificationFrame(
		  Event::PRODUCER_SEND,
		  "p1",
		  static_cast<uint8_t>(FBS::Notification::Body::Producer_SendNotification),
		  [](flatbuffers::FlatBufferBuilder& fbb)
		  { return FBS::Producer::CreateSendNotification(fbb).Union(); }));
		host.SendBytes(NotificationFrame(Event::DATAPRODUCER_SEND, "d1"));

		// The checks by index rely on the notifications being dispatched in the order they were
		// sent.
		REQUIRE(host.RunUntil([&]() { return worker.notifications.size() == 3u; }));
		REQUIRE(worker.notifications[0].eventName == "transport.sendRtcp");
		REQUIRE(worker.notifications[0].handlerId == "t1");
		REQUIRE(worker.notifications[1].eventName == "producer.send");
		REQUIRE(worker.notifications[1].bodyType == FBS::Notification::Body::Producer_SendNotification);
		REQUIRE(worker.notifications[2].eventName == "dataProducer.send");
		// Notifications get no reply.
		REQUIRE(host.received.empty());
	}

	SECTION("refused notifications are logged and answered with nothing")
	{
		// WORKER_RUNNING is emitted by the worker in the next section; coming from the host, it is
		// refused as an unknown event. The handler id "throw" makes the second one fail in its
		// handler.
		host.SendBytes(NotificationFrame(Event::WORKER_RUNNING, "w"));
		host.SendBytes(NotificationFrame(Event::TRANSPORT_SEND_RTCP, "throw"));
		// Comes last, so its reply tells that both notifications before it have been handled, and
		// that neither of them stopped the channel.
		host.SendBytes(RequestFrame(1, Method::ROUTER_DUMP, "accept"));

		ErrorLines errorLines;
		const bool answered = host.RunUntil([&]() { return host.received.size() == 1u; });
		const std::string lines = errorLines.Stop();

		REQUIRE(answered);
		REQUIRE(host.received[0].Response());
		// The event refused as unknown does not get to the worker; the other one does, and fails
		// there.
		REQUIRE(worker.notifications.size() == 1u);
		REQUIRE_THAT(
		  lines,
		  Catch::Matchers::ContainsSubstring(
		    "Channel::ChannelSocket::OnConsumerSocketMessage() | notification failed: unknown event '4'"));
		REQUIRE_THAT(
		  lines,
		  Catch::Matchers::ContainsSubstring(
		    "Channel::ChannelSocket::OnConsumerSocketMessage() | notification failed: cannot handle it"));
	}

	SECTION("the notifier emits framed notifications, with and without body")
	{
		notifier.Emit("1234", Event::WORKER_RUNNING);
		notifier.Emit("", Event::WORKER_CLOSE);

		// An offset means something only inside the buffer it was made in, so the body is built in
		// the notifier's own builder. The inner table comes before the one that refers to it.
		auto& builder = notifier.GetBufferBuilder();
		auto info     = FBS::Producer::CreateFirTraceInfo(builder, 0x11223344);
		auto trace    = FBS::Producer::CreateTraceNotification(
		  builder,
		  FBS::Producer::TraceEventType::FIR,
		  777,
		  FBS::Common::TraceDirection::OUT,
		  FBS::Producer::TraceInfo::FirTraceInfo,
		  info.Union());

		notifier.Emit(
		  "producer-1", Event::PRODUCER_TRACE, FBS::Notification::Body::Producer_TraceNotification, trace);

		// Checked before the loop runs: Emit empties the builder itself, so the next notification
		// can be built at once.
		REQUIRE(builder.GetSize() == 0u);
		REQUIRE(host.RunUntil([&]() { return host.received.size() == 3u; }));

		const auto* running = host.received[0].Notification();

		REQUIRE(running);
		REQUIRE(running->handler_id()->str() == "1234");
		REQUIRE(running->event() == Event::WORKER_RUNNING);
		REQUIRE(running->body_type() == FBS::Notification::Body::NONE);

		// Event 0 and an empty id: only the (empty) handler id is written.
		const auto* bare  = host.received[1].Notification();
		// FlatBuffers leaves out a scalar equal to its default. The accessors would return that
		// default all the same, so the absence can only be seen on the plain table.
		const auto* table = reinterpret_cast<const flatbuffers::Table*>(bare);

		REQUIRE(bare->handler_id()->str().empty());
		REQUIRE_FALSE(table->CheckField(FBS::Notification::Notification::VT_EVENT));
		REQUIRE_FALSE(table->CheckField(FBS::Notification::Notification::VT_BODY_TYPE));
		REQUIRE_FALSE(table->CheckField(FBS::Notification::Notification::VT_BODY));

		const auto* withBody = host.received[2].Notification();

		REQUIRE(withBody->handler_id()->str() == "producer-1");
		REQUIRE(withBody->event() == Event::PRODUCER_TRACE);

		const auto* body = withBody->body_as_Producer_TraceNotification();

		REQUIRE(body);
		REQUIRE(body->type() == FBS::Producer::TraceEventType::FIR);
		REQUIRE(body->timestamp() == 777u);
		REQUIRE(body->direction() == FBS::Common::TraceDirection::OUT);
		REQUIRE(body->info_as_FirTraceInfo()->ssrc() == 0x11223344u);
	}

	SECTION("log messages")
	{
		const char text[] = "some text";

		// The array holds 10 bytes with its terminating zero, so 9 are passed as the length of the
		// text.
		host.GetChannel()->SendLog(text, sizeof(text) - 1u);

		REQUIRE(host.RunUntil([&]() { return host.received.size() == 1u; }));
		REQUIRE(host.received[0].Log()->data()->str() == "some text");
	}
}

TEST_CASE("ChannelSocket closing", "[channel][socket]")
{
	SECTION("worker.close in the first of several frames stops the dispatch")
	{
		PipeHost host;
		TestWorker worker(host.GetChannel());

		// A single write, so the later frames can already be in the channel's hands when the first
		// one closes it.
		host.SendBytes(Concat({ NotificationFrame(Event::WORKER_CLOSE, "w"),
		                        RequestFrame(1, Method::ROUTER_DUMP, "accept"),
		                        NotificationFrame(Event::PRODUCER_SEND, "p") }));

		REQUIRE(host.RunUntil([&]() { return host.GetChannel()->IsClosed(); }));
		// Runs on for a while after the close, to show that request 1 is not answered late.
		REQUIRE_FALSE(host.RunUntil([&]() { return !host.received.empty(); }, 100));
		// The close notification itself is the one recorded; the producer notification behind it
		// is not.
		REQUIRE(worker.notifications.size() == 1u);
		REQUIRE(worker.requests.empty());
		// Closing the channel itself is not reported back to the listener.
		REQUIRE(worker.channelClosedCount == 0u);
	}

	SECTION("the host ending its stream is reported once")
	{
		PipeHost host;
		TestWorker worker(host.GetChannel());

		host.CloseWriteEnd();

		REQUIRE(host.RunUntil([&]() { return worker.channelClosedCount == 1u; }));
		// The end of the stream is only reported. The channel stays open until its owner calls
		// Close.
		REQUIRE_FALSE(host.GetChannel()->IsClosed());

		host.GetChannel()->Close();
		REQUIRE(host.GetChannel()->IsClosed());
		// Still one: the explicit Close adds no second report.
		REQUIRE(worker.channelClosedCount == 1u);
	}

	SECTION("a closed channel sends nothing and logs nothing")
	{
		CallbackHost host;
		TestWorker worker(host.GetChannel());
		Channel::ChannelNotifier notifier(host.GetChannel());
		const Bytes bytes(16, 0x00);

		// Closed twice, since a second Close has to be accepted as well.
		host.GetChannel()->Close();
		host.GetChannel()->Close();

		ErrorLines errorLines;
		host.GetChannel()->Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
		host.GetChannel()->SendLog("text", 4);
		notifier.Emit("x", Event::WORKER_RUNNING);
		const std::string lines = errorLines.Stop();

		REQUIRE(lines.empty());
		REQUIRE(host.received.empty());
		// Emit has to empty the builder even when nothing can be sent, or the leftovers would stay
		// in it.
		REQUIRE(notifier.GetBufferBuilder().GetSize() == 0u);
	}

	SECTION("the unconnected channel drops what it is given")
	{
		Channel::ChannelSocket channel;
		Channel::ChannelNotifier notifier(&channel);
		const Bytes bytes(16, 0x00);

		channel.Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
		channel.SendLog("text", 4);
		notifier.Emit("x", Event::WORKER_RUNNING);

		REQUIRE_FALSE(channel.IsClosed());
		// False says that no message was taken, which is how a caller reading in a loop knows to
		// stop.
		REQUIRE_FALSE(channel.CallbackRead());

		channel.Close();
		REQUIRE(channel.IsClosed());
	}
}

TEST_CASE("ChannelSocket callback mode", "[channel][socket][callback]")
{
	SECTION("messages queued before the loop runs are drained by the first turn")
	{
		CallbackHost host;
		TestWorker worker(host.GetChannel());

		// This mode hands over one message at a time, so the messages are queued without the
		// length prefix. There is no Signal here: the first turn of the loop reads without being
		// asked.
		host.Queue(Bare(RequestFrame(1, Method::ROUTER_DUMP, "accept")));
		host.Queue(Bare(NotificationFrame(Event::PRODUCER_SEND, "p")));
		host.Queue(Bare(RequestFrame(2, Method::ROUTER_DUMP, "error")));

		// Three messages take four reads, as the last one finds the queue empty and ends the
		// drain. That read has nothing to hand back, hence only three frees.
		REQUIRE(host.RunUntil([&]() { return host.readCalls == 4u; }));
		REQUIRE(host.freeCalls == 3u);
		REQUIRE(host.freeArgumentsMatched);
		REQUIRE(worker.requests.size() == 2u);
		REQUIRE(worker.notifications.size() == 1u);
		// Two replies for two requests; the notification between them adds none.
		REQUIRE(host.received.size() == 2u);
		REQUIRE(host.received[0].Response()->accepted());
		REQUIRE(host.received[1].Response()->error()->str() == "Error");
	}

	SECTION("misaligned, broken and null messages")
	{
		CallbackHost host;
		TestWorker worker(host.GetChannel());

		// Lets the read of the first turn find an empty queue, so the count starts at 1 and the
		// messages queued below depend on Signal to be noticed.
		REQUIRE(host.RunUntil([&]() { return host.readCalls == 1u; }));

		// The second argument, 1 here and 4 in the next line, puts the message at a misaligned
		// address; both must be answered like an aligned one.
		host.Queue(Bare(RequestFrame(1, Method::ROUTER_DUMP, "accept")), 1u);
		host.Queue(Bare(RequestFrame(2, Method::ROUTER_DUMP, "accept")), 4u);
		host.Queue(Bytes{ 1, 2, 3 });
		host.Queue(Bytes{});
		host.QueueNull();
		host.Queue(Bare(RequestFrame(3, Method::ROUTER_DUMP, "accept")));
		host.Signal();

		ErrorLines errorLines;
		// One read from the first turn, six for the queued entries and one that finds the queue
		// empty: 1 + 6 + 1 = 8. A null entry therefore must not be taken for the end of the queue.
		const bool drained = host.RunUntil([&]() { return host.readCalls == 8u; });
		const std::string lines = errorLines.Stop();

		REQUIRE(drained);
		// The broken, empty and null entries are handed back as well: what a read delivers is
		// freed once, whatever it holds.
		REQUIRE(host.freeCalls == 6u);
		REQUIRE(host.freeArgumentsMatched);
		REQUIRE(host.received.size() == 3u);
		REQUIRE(host.received[0].Response()->id() == 1u);
		REQUIRE(host.received[1].Response()->id() == 2u);
		REQUIRE(host.received[2].Response()->id() == 3u);
		REQUIRE_THAT(
		  lines,
		  Catch::Matchers::ContainsSubstring(
		    "Channel::ChannelSocket::CallbackRead() | discarding wrong Channel data"));
	}

	SECTION("worker.close during a dispatch: the message is freed, no further read")
	{
		CallbackHost host;
		TestWorker worker(host.GetChannel());

		host.Queue(Bare(NotificationFrame(Event::WORKER_CLOSE, "w")));
		host.Queue(Bare(RequestFrame(1, Method::ROUTER_DUMP, "accept")));

		REQUIRE(host.RunUntil([&]() { return host.GetChannel()->IsClosed(); }));
		// The drain stops after the message that closed the channel, and request 1 stays in the
		// queue.
		REQUIRE(host.readCalls == 1u);
		REQUIRE(host.freeCalls == 1u);
		REQUIRE_FALSE(host.GetChannel()->CallbackRead());
		// Still 1: on a closed channel CallbackRead returns false without asking the host for a
		// message.
		REQUIRE(host.readCalls == 1u);
		REQUIRE(worker.requests.empty());
	}

	SECTION("a host goes away at once while another worker still holds the loop")
	{
		// A second worker in the same check: its handle stays active on the
		// shared loop until it goes away itself.
		auto* otherWorker = DepLibUV::AllocHandle<uv_timer_t>();

		uv_timer_init(DepLibUV::loop, otherWorker);
		// Set 60000 ms ahead with an empty callback: the timer is there to keep the loop active,
		// not to fire. A teardown that waited for the loop to run out of active handles would hang
		// on it.
		uv_timer_start(otherWorker, [](uv_timer_t*) {}, 60000, 0);

		// uv_hrtime counts nanoseconds, so dividing by 1000000 gives milliseconds.
		const uint64_t startMs = uv_hrtime() / 1000000u;

		{
			// The inner scope puts the host's construction and destruction between the two clock
			// readings.
			CallbackHost host;
		}

		const uint64_t elapsedMs = uv_hrtime() / 1000000u - startMs;

		// Closed before the checks, so that a failed one does not leave the timer running on the
		// shared loop. uv_close finishes only in a later turn, and the handle has to stay valid
		// until its callback runs, so the loop is drained next.
		uv_close(reinterpret_cast<uv_handle_t*>(otherWorker), DepLibUV::OnHandleClosed);

		REQUIRE(loopHelpers::Drain());
		// Far above what a teardown needs and far below the timer's 60000 ms, so a slow machine
		// passes while waiting for the other handle does not.
		REQUIRE(elapsedMs < 2000u);
	}
}
