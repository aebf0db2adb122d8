#include "RTC/TestTransportHelpers.hpp"
#include <catch2/catch_test_macros.hpp>
#include <catch2/matchers/catch_matchers_string.hpp>

using namespace transportTest;

namespace
{
	const std::string T1{ "t1" };
	const std::string T2{ "t2" };
	const std::string T3{ "t3" };

	// One producer on t1 and a consumer of it on t2, both paths up.
	struct MediaRoad : RouterFixture
	{
		MediaRoad()
		{
			this->t1 = AddTransport(T1);
			this->t2 = AddTransport(T2);
			this->t1->SetConnected(true);
			this->t2->SetConnected(true);

			REQUIRE(ErrorOf(Produce(T1, "p1", VideoProduceSpec())) == "");
			REQUIRE(ErrorOf(Consume(T2, "c1", "p1", VideoConsumerSpec(6666u, "c"))) == "");
		}

		TestTransport* t1{ nullptr };
		TestTransport* t2{ nullptr };
	};
} // namespace

SCENARIO("an RTP packet goes from a producer to the consumers of other transports", "[router][rtctransport]")
{
	MediaRoad road;

	road.t1->ReceiveRtp(BuildPacketBytes(VideoPacket(2222u, 100u)));

	REQUIRE(road.t2->sentRtp.size() == 1);
	REQUIRE(road.t2->sentRtp[0].consumerId == "c1");
	REQUIRE(road.t2->sentRtp[0].ssrc == 6666u);
	REQUIRE(road.t2->sentRtp[0].mid == "c");
	REQUIRE(road.t1->recvStreamsClosed.empty());

	const auto* stats1 = road.t1->Stats();

	REQUIRE(stats1->rtpBytesReceived() > 0u);
	REQUIRE(stats1->rtxBytesReceived() == 0u);

	const auto* stats2 = road.t2->Stats();

	REQUIRE(stats2->rtpBytesSent() == road.t2->sentRtp[0].bytes.size());
	REQUIRE(stats2->bytesSent() == road.t2->sentRtp[0].bytes.size());
}
