// Fuzz target: remote RTP and RTCP through a real producer into its
// consumers, wired as the router wires them: receive-stream state, NACK
// generation, RTX decoding, the consumers' stream managers (simple and SVC
// consumers of a single VP8 stream, or simulcast consumers of three),
// sequence and timestamp rewriting, retransmission buffers and NACK answers.
//
// Byte 0 picks the set-up (bit 0: simulcast). The rest is a list of
// operations: one op byte, one length byte and that many bytes.
//   op % 6 == 0: an RTP datagram as it stands;
//   op % 6 == 1: an RTP datagram whose SSRC and payload type are replaced by
//                those of a known stream (media or RTX), picked by its first
//                byte, so that most of them reach the streams;
//   op % 6 == 2: an RTCP compound datagram: Sender Reports go to the producer;
//                Receiver Reports, NACKs, PLIs and FIRs to every consumer;
//   op % 6 == 3: a control change on a consumer (pause, resume, preferred
//                layers, transport disconnection and connection);
//   op % 6 == 4: time passes (up to 255 ms), timers fire;
//   op % 6 == 5: the producer and the consumers build their RTCP.

#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "Utils.hpp"
#include "fuzzCommon.hpp"
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace prodconsTest;

namespace
{
	uint64_t nowMs{ 1000000u };

	constexpr uint8_t Vp8PayloadType{ 96u };
	constexpr uint8_t RtxPayloadType{ 97u };

	class Router : public FanOutRouter, public RTC::Consumer::Listener
	{
	public:
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/, const RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t rtpTimestamp) override
		{
			// Some capture instant the timestamp tells: enough for simulcast
			// switches to compute their offsets.
			return 5000000u + rtpTimestamp / 90u;
		}

		/* Consumer::Listener. */
		void OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			// What a transport reads of an outgoing packet.
			this->sentBytes += packet->GetLength();
		}
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet) override
		{
			this->sentBytes += packet->GetLength();
		}
		void OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc) override
		{
			this->producer->RequestKeyFrame(mappedSsrc);
		}
		void OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/) override
		{
		}
		void OnConsumerProducerClosed(RTC::Consumer* /*consumer*/) override
		{
		}

	public:
		RTC::Producer* producer{ nullptr };
		std::vector<std::unique_ptr<RTC::Consumer>> ownedConsumers;
		size_t sentBytes{ 0u };
	};

	struct Setup
	{
		explicit Setup(bool simulcast) : shared([]() { return nowMs; })
		{
			nowMs = 1000000u;

			const size_t numStreams = simulcast ? 3u : 1u;

			for (size_t i{ 0u }; i < numStreams; ++i)
			{
				this->ssrcs.push_back(static_cast<uint32_t>(3000u + i));
				this->ssrcs.push_back(static_cast<uint32_t>(3100u + i));
			}

			flatbuffers::FlatBufferBuilder builder;
			const auto* request = WriteLayeredVp8ProduceRequest(builder, simulcast);

			this->producer = std::make_unique<RTC::Producer>(&this->shared, ConsumerProducerId, &this->router, request);
			this->router.producer = this->producer.get();

			std::vector<ConsumeSpec> specs;

			if (simulcast)
			{
				specs = { WithRtx(SimulcastConsumeSpec()), WithRtx(SimulcastConsumeSpec()) };
				specs[1].preferredLayers = { { 0u, 1u } };
			}
			else
			{
				auto svc = SvcConsumeSpec();

				svc.rtpParameters.encodings.at(0).scalabilityMode = "L1T3";
				svc.consumableRtpEncodings = { { 9992, "", std::nullopt, std::nullopt, "L1T3" } };

				specs = { WithRtx(VideoConsumeSpec()), WithRtx(svc) };
			}

			for (size_t i{ 0u }; i < specs.size(); ++i)
			{
				auto consumer = CreateConsumer(&this->shared, &this->router, specs[i], "consumer" + std::to_string(i));

				consumer->ProducerRtpStreamScores(this->producer->GetRtpStreamScores());
				consumer->TransportConnected();
				this->router.consumers.push_back(consumer.get());
				this->router.ownedConsumers.push_back(std::move(consumer));
			}
		}

		~Setup()
		{
			this->router.consumers.clear();
			this->router.ownedConsumers.clear();
			this->producer.reset();
		}

		void ReceiveRtp(const uint8_t* data, size_t len, bool patch)
		{
			if (len < 12u)
			{
				return;
			}

			// Exactly sized, so that an over-read reaches the redzone; the
			// packet may grow in place by what a consumer inserts.
			std::vector<uint8_t> buffer(data, data + len);

			buffer.resize(len + 64u);

			if (patch)
			{
				const size_t idx  = data[0] % this->ssrcs.size();
				const bool isRtx  = idx % 2u == 1u;
				const uint32_t ss = this->ssrcs[idx];

				buffer[0] = static_cast<uint8_t>(0x80 | (buffer[0] & 0x3F));
				buffer[1] = static_cast<uint8_t>((buffer[1] & 0x80) | (isRtx ? RtxPayloadType : Vp8PayloadType));
				Utils::Byte::Set4Bytes(buffer.data(), 8u, ss);
			}

			std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Parse(buffer.data(), len, buffer.size()));

			if (!packet)
			{
				return;
			}

			packet->AssignExtensionIds(this->producer->GetRtpHeaderExtensionIds());
			this->producer->ReceiveRtpPacket(packet.get());
		}

		void ReceiveRtcp(const uint8_t* data, size_t len)
		{
			std::vector<uint8_t> buffer(data, data + len);
			RTC::RTCP::Packet* packet = RTC::RTCP::Packet::Parse(buffer.data(), buffer.size());

			while (packet)
			{
				HandleRtcp(packet);

				auto* next = packet->GetNext();

				delete packet;
				packet = next;
			}
		}

		void HandleRtcp(RTC::RTCP::Packet* packet)
		{
			switch (packet->GetType())
			{
				case RTC::RTCP::Type::SR:
				{
					auto* sr = static_cast<RTC::RTCP::SenderReportPacket*>(packet);

					for (auto it = sr->Begin(); it != sr->End(); ++it)
					{
						this->producer->ReceiveRtcpSenderReport(*it);
					}

					break;
				}

				case RTC::RTCP::Type::RR:
				{
					auto* rr = static_cast<RTC::RTCP::ReceiverReportPacket*>(packet);

					for (auto it = rr->Begin(); it != rr->End(); ++it)
					{
						for (auto& consumer : this->router.consumers)
						{
							consumer->ReceiveRtcpReceiverReport(*it);
						}
					}

					break;
				}

				case RTC::RTCP::Type::RTPFB:
				{
					if (auto* nack = dynamic_cast<RTC::RTCP::FeedbackRtpNackPacket*>(packet))
					{
						for (auto& consumer : this->router.consumers)
						{
							consumer->ReceiveNack(nack);
						}
					}

					break;
				}

				case RTC::RTCP::Type::PSFB:
				{
					auto* feedback = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);
					const auto type = feedback->GetMessageType();

					if (type == RTC::RTCP::FeedbackPs::MessageType::PLI || type == RTC::RTCP::FeedbackPs::MessageType::FIR)
					{
						for (auto& consumer : this->router.consumers)
						{
							consumer->ReceiveKeyFrameRequest(type, feedback->GetMediaSsrc());
						}
					}

					break;
				}

				default:;
			}
		}

		void Control(const uint8_t* data, size_t len)
		{
			if (len < 2u)
			{
				return;
			}

			const size_t idx = data[0] % this->router.consumers.size();
			auto* consumer   = this->router.consumers[idx];
			const std::string id{ "consumer" + std::to_string(idx) };

			switch (data[1] % 5u)
			{
				case 0:
				{
					this->shared.Request(FBS::Request::Method::CONSUMER_PAUSE, id);

					break;
				}

				case 1:
				{
					this->shared.Request(FBS::Request::Method::CONSUMER_RESUME, id);

					break;
				}

				case 2:
				{
					const uint8_t spatial  = len > 2u ? data[2] % 4u : 0u;
					const uint8_t temporal = len > 3u ? data[3] % 4u : 0u;

					this->shared.Request(
					  FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS,
					  id,
					  FBS::Request::Body::Consumer_SetPreferredLayersRequest,
					  [spatial, temporal](flatbuffers::FlatBufferBuilder& fbb)
					  {
						  auto layers =
						    FBS::Consumer::CreateConsumerLayers(fbb, spatial, flatbuffers::Optional<uint8_t>(temporal));

						  return FBS::Consumer::CreateSetPreferredLayersRequest(fbb, layers).Union();
					  });

					break;
				}

				case 3:
				{
					consumer->TransportDisconnected();

					break;
				}

				default:
				{
					consumer->TransportConnected();
				}
			}
		}

		void PassTime(uint8_t ms)
		{
			for (uint8_t i{ 0u }; i < ms; ++i)
			{
				++nowMs;

				for (const uint64_t timeoutMs : { 20u, 40u, 100u, 1000u })
				{
					if (nowMs % timeoutMs == 0u)
					{
						this->shared.FireTimers(timeoutMs);
					}
				}
			}
		}

		void BuildRtcp()
		{
			RTC::RTCP::CompoundPacket compound;

			this->producer->GetRtcp(&compound, nowMs);

			for (auto& consumer : this->router.consumers)
			{
				RTC::RTCP::CompoundPacket consumerCompound;

				consumer->GetRtcp(&consumerCompound, nowMs);
			}
		}

		TestShared shared;
		Router router;
		std::unique_ptr<RTC::Producer> producer;
		std::vector<uint32_t> ssrcs;
	};
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
	fuzzCommon::Init();

	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1u)
	{
		return 0;
	}

	Setup setup((data[0] & 0x01) != 0);
	size_t offset{ 1u };

	while (offset + 2u <= size)
	{
		const uint8_t op = data[offset];
		const size_t len = std::min<size_t>(data[offset + 1u], size - offset - 2u);
		const uint8_t* bytes = data + offset + 2u;

		offset += 2u + len;

		switch (op % 6u)
		{
			case 0:
			{
				setup.ReceiveRtp(bytes, len, /*patch*/ false);

				break;
			}

			case 1:
			{
				setup.ReceiveRtp(bytes, len, /*patch*/ true);

				break;
			}

			case 2:
			{
				setup.ReceiveRtcp(bytes, len);

				break;
			}

			case 3:
			{
				setup.Control(bytes, len);

				break;
			}

			case 4:
			{
				setup.PassTime(len > 0u ? bytes[0] : 1u);

				break;
			}

			default:
			{
				setup.BuildRtcp();
			}
		}
	}

	return 0;
}
