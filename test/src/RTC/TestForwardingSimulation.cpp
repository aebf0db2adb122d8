// A seeded network simulation of the forwarding path: simulated VP8 senders
// (picture ids, TL0PICIDX, three temporal layers; one stream or three
// simulcast streams; key frames now and then and on PLI; RTX answers to
// NACKs) reach a real producer over a lossy, reordering network; the producer
// feeds real consumers of every kind wired as the router wires them, and each
// consumer's output crosses a lossy network to a receiver that NACKs what it
// misses. Invariants are asserted on every consumer's output.

#include "RTC/Consumer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/Feedback.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/SharedPacket.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "Utils.hpp"
#include <catch2/catch_test_macros.hpp>
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace prodconsTest;

namespace
{
	uint64_t nowMs{ 1000000u };

	constexpr uint8_t Vp8PayloadType{ 96u };
	constexpr uint8_t RtxPayloadType{ 97u };
	constexpr uint32_t FrameIntervalMs{ 33u };
	constexpr uint32_t TsPerFrame{ 2970u };
	constexpr uint8_t TemporalPattern[4] = { 0u, 2u, 1u, 2u };
	constexpr size_t KeyFramePackets{ 6u };
	// Bytes of a packet's payload after the VP8 descriptor: the VP8 header
	// byte, the producer SSRC and sequence number (so that the output tells
	// where each packet came from) and filler.
	constexpr size_t PayloadBodyLength{ 40u };

	struct NetworkConditions
	{
		double loss;
		uint32_t minDelayMs;
		uint32_t jitterMs;
	};

	// Delivers closures after a random delay, or loses them.
	class Network
	{
	public:
		Network(std::mt19937& rng, const NetworkConditions& conditions) : rng(rng), conditions(conditions)
		{
		}

	public:
		void Send(std::function<void()> fn, bool lossless = false)
		{
			std::uniform_real_distribution<double> lossDist(0.0, 1.0);

			if (!lossless && lossDist(this->rng) < this->conditions.loss)
			{
				return;
			}

			std::uniform_int_distribution<uint32_t> jitterDist(0u, this->conditions.jitterMs);
			const uint64_t at = nowMs + this->conditions.minDelayMs + jitterDist(this->rng);

			this->queue.push({ at, this->order++, std::move(fn) });
		}
		void RunDue()
		{
			while (!this->queue.empty() && this->queue.top().at <= nowMs)
			{
				// Copy out before popping: the closure may send more.
				auto fn = this->queue.top().fn;

				this->queue.pop();
				fn();
			}
		}

	private:
		struct Item
		{
			uint64_t at;
			uint64_t order;
			std::function<void()> fn;

			bool operator>(const Item& other) const
			{
				return at != other.at ? at > other.at : order > other.order;
			}
		};

		std::mt19937& rng;
		NetworkConditions conditions;
		std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
		uint64_t order{ 0u };
	};

	struct Vp8Info
	{
		bool start{ false };
		bool keyFrame{ false };
		uint16_t pictureId{ 0u };
		uint8_t tl0PictureIndex{ 0u };
		uint8_t tid{ 0u };
		uint32_t origSsrc{ 0u };
		uint16_t origSeq{ 0u };
	};

	// Reads what the simulated sender wrote (after any rewriting).
	Vp8Info ReadVp8(const uint8_t* payload, size_t len)
	{
		Vp8Info info;

		REQUIRE(len >= 6u + PayloadBodyLength);

		info.start           = (payload[0] & 0x10) != 0;
		info.pictureId       = static_cast<uint16_t>(((payload[2] & 0x7F) << 8) | payload[3]);
		info.tl0PictureIndex = payload[4];
		info.tid             = payload[5] >> 6;
		info.keyFrame        = info.start && (payload[6] & 0x01) == 0;
		info.origSsrc        = Utils::Byte::Get4Bytes(payload, 7u);
		info.origSeq         = Utils::Byte::Get2Bytes(payload, 11u);

		return info;
	}

	// One encoding of the simulated endpoint.
	class Vp8Sender
	{
	public:
		Vp8Sender(uint32_t ssrc, uint32_t rtxSsrc, uint32_t tsBase, uint16_t seqBase)
		  : ssrc(ssrc), rtxSsrc(rtxSsrc), tsBase(tsBase), seq(seqBase), rtxSeq(seqBase)
		{
		}

	public:
		// The packets of the frame with index `frame` (all encodings capture
		// the same instants).
		std::vector<std::vector<uint8_t>> Frame(uint32_t frame, bool keyFrame)
		{
			if (keyFrame)
			{
				this->patternIdx = 0u;
			}

			const uint8_t tid  = TemporalPattern[this->patternIdx % 4u];
			const bool y       = tid != 0u && this->patternIdx % 4u != 3u;
			const size_t count = keyFrame ? KeyFramePackets : 2u;
			const uint32_t ts  = this->tsBase + frame * TsPerFrame;

			if (tid == 0u)
			{
				++this->tl0PictureIndex;
			}

			std::vector<std::vector<uint8_t>> packets;

			for (size_t i{ 0u }; i < count; ++i)
			{
				std::vector<uint8_t> bytes(12u + 6u + PayloadBodyLength);
				const bool last = i + 1u == count;

				bytes[0] = 0x80;
				bytes[1] = static_cast<uint8_t>((last ? 0x80 : 0x00) | Vp8PayloadType);
				Utils::Byte::Set2Bytes(bytes.data(), 2u, this->seq);
				Utils::Byte::Set4Bytes(bytes.data(), 4u, ts);
				Utils::Byte::Set4Bytes(bytes.data(), 8u, this->ssrc);

				uint8_t* payload = bytes.data() + 12u;

				payload[0] = static_cast<uint8_t>(i == 0u ? 0x90 : 0x80);
				payload[1] = 0xE0;
				payload[2] = static_cast<uint8_t>(0x80 | ((this->pictureId >> 8) & 0x7F));
				payload[3] = static_cast<uint8_t>(this->pictureId);
				payload[4] = this->tl0PictureIndex;
				payload[5] = static_cast<uint8_t>((tid << 6) | (y ? 0x20 : 0x00));
				payload[6] = (keyFrame && i == 0u) ? 0x00 : 0x01;
				Utils::Byte::Set4Bytes(payload, 7u, this->ssrc);
				Utils::Byte::Set2Bytes(payload, 11u, this->seq);

				for (size_t j{ 13u }; j < 6u + PayloadBodyLength; ++j)
				{
					payload[j] = static_cast<uint8_t>(j + this->seq);
				}

				this->history[this->seq] = bytes;

				if (this->history.size() > 1000u)
				{
					this->history.erase(this->history.begin());
				}

				++this->seq;
				packets.push_back(std::move(bytes));
			}

			this->pictureId           = static_cast<uint16_t>((this->pictureId + 1u) & 0x7FFF);
			++this->patternIdx;

			return packets;
		}
		// The RTX packet repeating seq, if still held.
		std::optional<std::vector<uint8_t>> Rtx(uint16_t seq)
		{
			auto it = this->history.find(seq);

			if (it == this->history.end())
			{
				return std::nullopt;
			}

			const auto& original = it->second;
			std::vector<uint8_t> bytes(original.size() + 2u);

			std::copy(original.begin(), original.begin() + 12, bytes.begin());
			bytes[1] = static_cast<uint8_t>((original[1] & 0x80) | RtxPayloadType);
			Utils::Byte::Set2Bytes(bytes.data(), 2u, this->rtxSeq++);
			Utils::Byte::Set4Bytes(bytes.data(), 8u, this->rtxSsrc);
			Utils::Byte::Set2Bytes(bytes.data(), 12u, seq);
			std::copy(original.begin() + 12, original.end(), bytes.begin() + 14);

			return bytes;
		}

	public:
		uint32_t ssrc;
		uint32_t rtxSsrc;
		uint32_t tsBase;
		bool keyFrameRequested{ false };

	private:
		uint16_t seq;
		uint16_t rtxSeq;
		uint16_t pictureId{ 1000u };
		uint8_t tl0PictureIndex{ 50u };
		uint32_t patternIdx{ 0u };
		std::map<uint16_t, std::vector<uint8_t>> history;
	};

	// What one consumer sent, as first sent.
	struct SentPacket
	{
		uint16_t seq;
		uint32_t ts;
		bool marker;
		std::vector<uint8_t> payload;
		Vp8Info vp8;
		uint64_t sentAtMs;
		// Sent right after the consumer was resumed (or first connected).
		bool afterResume;
	};

	class Simulation;

	// A consumer, its transport's listener and the remote receiver behind it.
	class ConsumerEnd : public RTC::Consumer::Listener
	{
	public:
		ConsumerEnd(Simulation* sim, const std::string& id, const ConsumeSpec& spec);

	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) override;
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
		// The receiver got a packet (first copy or repair).
		void Receive(uint16_t seq);
		// The receiver asks again for what it still misses.
		void SendNacks();
		void CheckInvariants() const;
		bool PausedWithin(uint64_t fromMs, uint64_t spanMs) const
		{
			for (const auto pausedAtMs : this->pausedAtMs)
			{
				if (pausedAtMs >= fromMs && pausedAtMs - fromMs <= spanMs)
				{
					return true;
				}
			}

			return false;
		}

	public:
		Simulation* sim;
		std::string id;
		std::unique_ptr<RTC::Consumer> consumer;
		uint32_t ssrc{ 0u };
		// By output sequence number.
		std::map<uint16_t, SentPacket> sent;
		std::vector<uint16_t> sendOrder;
		size_t retransmissions{ 0u };
		bool nextIsAfterResume{ true };
		bool rewritesPictureIds{ false };
		std::vector<uint64_t> pausedAtMs;
		// Receiver state.
		bool receiverStarted{ false };
		uint16_t highestReceived{ 0u };
		std::set<uint16_t> received;
		// Missing sequence number -> NACKs sent for it.
		std::map<uint16_t, uint8_t> missing;
		// Sequence numbers NACKed while the consumer had sent them within the
		// retransmission buffer's hold time.
		std::set<uint16_t> nackedWhileHeld;
	};

	// The transport and router between the sender, the producer and the
	// consumers.
	class Simulation : public FanOutRouter
	{
	public:
		Simulation(uint32_t seed, bool simulcast, const NetworkConditions& conditions)
		  : shared([]() { return nowMs; }), rng(seed), uplink(rng, conditions), downlink(rng, conditions),
		    simulcast(simulcast)
		{
			nowMs = 1000000u;

			const size_t numStreams = simulcast ? 3u : 1u;

			for (size_t i{ 0u }; i < numStreams; ++i)
			{
				// Unrelated timestamp and sequence bases per stream.
				this->senders.push_back(std::make_unique<Vp8Sender>(
				  static_cast<uint32_t>(3000u + i),
				  static_cast<uint32_t>(3100u + i),
				  static_cast<uint32_t>(rng()),
				  static_cast<uint16_t>(rng())));
				this->ssrcToSender[this->senders.back()->ssrc] = this->senders.back().get();
			}

			flatbuffers::FlatBufferBuilder builder;
			const auto* request = WriteLayeredVp8ProduceRequest(builder, simulcast);

			this->producer = std::make_unique<RTC::Producer>(&this->shared, ConsumerProducerId, this, request);
		}

		~Simulation() override
		{
			this->consumers.clear();
			this->ends.clear();
			this->producer.reset();
		}

	public:
		ConsumerEnd* AddConsumer(const ConsumeSpec& spec)
		{
			auto end = std::make_unique<ConsumerEnd>(this, "consumer" + std::to_string(this->ends.size()), spec);

			end->consumer->ProducerRtpStreamScores(this->producer->GetRtpStreamScores());

			for (const auto& kv : this->producer->GetRtpStreams())
			{
				end->consumer->ProducerNewRtpStream(kv.first, kv.second);
			}

			end->consumer->TransportConnected();
			this->consumers.push_back(end->consumer.get());
			this->ends.push_back(std::move(end));

			return this->ends.back().get();
		}
		// Runs the simulation for durationMs of media, then lets repairs finish.
		// `everyMs` is called once per millisecond of media.
		void Run(uint64_t durationMs, const std::function<void(uint64_t elapsedMs)>& everyMs)
		{
			const uint64_t startMs = nowMs;

			for (uint64_t elapsed{ 0u }; elapsed < durationMs + 2000u; ++elapsed, ++nowMs)
			{
				const bool media = elapsed < durationMs;

				if (media && elapsed % FrameIntervalMs == 0u)
				{
					SendFrame(this->nextFrame++);
				}

				if (media && everyMs)
				{
					everyMs(elapsed);
				}

				this->uplink.RunDue();
				this->downlink.RunDue();

				if ((nowMs - startMs) % 40u == 0u)
				{
					this->shared.FireTimers(40u);
				}

				if ((nowMs - startMs) % 30u == 0u)
				{
					for (auto& end : this->ends)
					{
						end->SendNacks();
					}
				}
			}
		}
		void SetPreferredLayers(ConsumerEnd* end, uint8_t spatialLayer, uint8_t temporalLayer)
		{
			this->shared.Request(
			  FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS,
			  end->id,
			  FBS::Request::Body::Consumer_SetPreferredLayersRequest,
			  [spatialLayer, temporalLayer](flatbuffers::FlatBufferBuilder& fbb)
			  {
				  auto layers = FBS::Consumer::CreateConsumerLayers(
				    fbb, spatialLayer, flatbuffers::Optional<uint8_t>(temporalLayer));

				  return FBS::Consumer::CreateSetPreferredLayersRequest(fbb, layers).Union();
			  });
		}
		void Pause(ConsumerEnd* end, bool pause)
		{
			this->shared.Request(
			  pause ? FBS::Request::Method::CONSUMER_PAUSE : FBS::Request::Method::CONSUMER_RESUME, end->id);

			if (pause)
			{
				end->pausedAtMs.push_back(nowMs);
			}
			else
			{
				end->nextIsAfterResume = true;
			}
		}
		void CheckInvariants() const
		{
			for (const auto& end : this->ends)
			{
				INFO("consumer " << end->id);

				end->CheckInvariants();
			}
		}

		/* FanOutRouter. */
	public:
		void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet) override
		{
			// Feedback travels back to the sender over the same network.
			if (auto* nack = dynamic_cast<RTC::RTCP::FeedbackRtpNackPacket*>(packet))
			{
				auto* sender = FindSender(nack->GetMediaSsrc());

				if (!sender)
				{
					return;
				}

				std::vector<uint16_t> seqs;

				for (auto it = nack->Begin(); it != nack->End(); ++it)
				{
					const uint16_t pid     = (*it)->GetPacketId();
					const uint16_t bitmask = (*it)->GetLostPacketBitmask();

					seqs.push_back(pid);

					for (uint16_t bit{ 0u }; bit < 16u; ++bit)
					{
						if ((bitmask >> bit) & 0x01)
						{
							seqs.push_back(static_cast<uint16_t>(pid + bit + 1u));
						}
					}
				}

				this->uplink.Send(
				  [this, sender, seqs]()
				  {
					  for (const auto seq : seqs)
					  {
						  if (auto rtx = sender->Rtx(seq))
						  {
							  Deliver(*rtx);
						  }
					  }
				  });
			}
			else if (auto* feedback = dynamic_cast<RTC::RTCP::FeedbackPsPacket*>(packet))
			{
				if (auto* sender = FindSender(feedback->GetMediaSsrc()))
				{
					this->uplink.Send([sender]() { sender->keyFrameRequested = true; });
				}
			}
		}
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/, const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) override
		{
			// The transport can tell capture instants (as with abs-capture-time):
			// every encoding captures the same instants from its own base.
			auto* sender = FindSender(rtpStream->GetSsrc());

			if (!sender)
			{
				return std::nullopt;
			}

			return 5000000u + static_cast<uint64_t>(rtpTimestamp - sender->tsBase) / 90u;
		}

	public:
		Vp8Sender* FindSender(uint32_t ssrc) const
		{
			auto it = this->ssrcToSender.find(ssrc);

			return it == this->ssrcToSender.end() ? nullptr : it->second;
		}
		void RequestKeyFrame(uint32_t mappedSsrc)
		{
			this->producer->RequestKeyFrame(mappedSsrc);
		}

	private:
		void SendFrame(uint32_t frame)
		{
			// Periodic key frames every 2 s, on all encodings at once.
			const bool periodic = frame % 60u == 0u;

			for (auto& sender : this->senders)
			{
				const bool keyFrame = periodic || sender->keyFrameRequested;

				sender->keyFrameRequested = false;

				for (auto& bytes : sender->Frame(frame, keyFrame))
				{
					this->uplink.Send([this, bytes]() { Deliver(bytes); });
				}
			}
		}
		void Deliver(const std::vector<uint8_t>& bytes)
		{
			alignas(4) uint8_t buffer[1500];

			std::copy(bytes.begin(), bytes.end(), buffer);

			std::unique_ptr<RTC::RTP::Packet> packet(
			  RTC::RTP::Packet::Parse(buffer, bytes.size(), sizeof(buffer)));

			REQUIRE(packet);

			packet->AssignExtensionIds(this->producer->GetRtpHeaderExtensionIds());
			this->producer->ReceiveRtpPacket(packet.get());
		}

	public:
		TestShared shared;
		std::mt19937 rng;
		Network uplink;
		Network downlink;
		bool simulcast;
		std::unique_ptr<RTC::Producer> producer;
		std::vector<std::unique_ptr<Vp8Sender>> senders;
		std::map<uint32_t, Vp8Sender*> ssrcToSender;
		std::vector<std::unique_ptr<ConsumerEnd>> ends;
		// Frames are captured at the same instants by every encoding.
		uint32_t nextFrame{ 0u };
	};

	ConsumerEnd::ConsumerEnd(Simulation* sim, const std::string& id, const ConsumeSpec& spec)
	  : sim(sim), id(id), ssrc(spec.rtpParameters.encodings.at(0).ssrc),
	    rewritesPictureIds(spec.type != FBS::RtpParameters::Type::SIMPLE)
	{
		this->consumer = CreateConsumer(&sim->shared, this, spec, id);
	}

	void ConsumerEnd::OnConsumerSendRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet)
	{
		const uint16_t seq = packet->GetSequenceNumber();
		SentPacket sentPacket{ seq,
			                     packet->GetTimestamp(),
			                     packet->HasMarker(),
			                     std::vector<uint8_t>(
			                       packet->GetPayload(), packet->GetPayload() + packet->GetPayloadLength()),
			                     ReadVp8(packet->GetPayload(), packet->GetPayloadLength()),
			                     nowMs,
			                     this->nextIsAfterResume };

		INFO(this->id << " sends output seq " << seq);
		REQUIRE(packet->GetSsrc() == this->ssrc);

		this->nextIsAfterResume = false;

		// No output sequence number carries two different packets.
		auto it = this->sent.find(seq);

		if (it != this->sent.end())
		{
			INFO("output seq " << seq << " sent twice");
			REQUIRE(it->second.ts == sentPacket.ts);
			REQUIRE(it->second.payload == sentPacket.payload);
		}

		// Entries older than half the range would be confused with new ones.
		if (this->sent.size() > 20000u)
		{
			FAIL("simulation too long for the output log");
		}

		this->sent[seq] = sentPacket;
		this->sendOrder.push_back(seq);

		this->sim->downlink.Send([this, seq]() { Receive(seq); });
	}

	void ConsumerEnd::OnConsumerRetransmitRtpPacket(RTC::Consumer* /*consumer*/, RTC::RTP::Packet* packet)
	{
		const uint8_t* payload = packet->GetPayload();
		const uint16_t seq     = Utils::Byte::Get2Bytes(payload, 0u);
		auto it                = this->sent.find(seq);

		++this->retransmissions;

		INFO(this->id << " retransmits output seq " << seq);

		// A retransmission equals the packet first sent, apart from the RTX
		// fields.
		REQUIRE(it != this->sent.end());
		REQUIRE(packet->GetTimestamp() == it->second.ts);
		REQUIRE(packet->HasMarker() == it->second.marker);
		REQUIRE(
		  std::vector<uint8_t>(payload + 2, payload + packet->GetPayloadLength()) == it->second.payload);

		this->sim->downlink.Send([this, seq]() { Receive(seq); });
	}

	void ConsumerEnd::OnConsumerKeyFrameRequested(RTC::Consumer* /*consumer*/, uint32_t mappedSsrc)
	{
		this->sim->RequestKeyFrame(mappedSsrc);
	}

	void ConsumerEnd::Receive(uint16_t seq)
	{
		this->received.insert(seq);
		this->missing.erase(seq);

		if (!this->receiverStarted)
		{
			this->receiverStarted = true;
			this->highestReceived = seq;

			return;
		}

		if (RTC::SeqManager<uint16_t>::IsSeqHigherThan(seq, this->highestReceived))
		{
			for (uint16_t s = this->highestReceived + 1u; s != seq; ++s)
			{
				if (this->received.count(s) == 0u)
				{
					this->missing.emplace(s, 0u);
				}
			}

			this->highestReceived = seq;
		}
	}

	void ConsumerEnd::SendNacks()
	{
		if (this->missing.empty())
		{
			return;
		}

		auto nack = std::make_shared<RTC::RTCP::FeedbackRtpNackPacket>(0u, this->ssrc);

		for (auto it = this->missing.begin(); it != this->missing.end();)
		{
			const uint16_t seq = it->first;

			// Given up after a dozen tries.
			if (it->second >= 12u)
			{
				it = this->missing.erase(it);

				continue;
			}

			if (it->second == 0u)
			{
				auto sentIt = this->sent.find(seq);

				// Sent, and well within what the send stream keeps (2 s).
				if (sentIt != this->sent.end() && nowMs - sentIt->second.sentAtMs < 500u)
				{
					this->nackedWhileHeld.insert(seq);
				}
			}

			++it->second;
			nack->AddItem(new RTC::RTCP::FeedbackRtpNackItem(seq, 0u));
			++it;
		}

		this->sim->downlink.Send([this, nack]() { this->consumer->ReceiveNack(nack.get()); });
	}

	void ConsumerEnd::CheckInvariants() const
	{
		REQUIRE(!this->sent.empty());

		// Output order: by sequence number, unwrapped from the first sent.
		std::map<int64_t, const SentPacket*> ordered;
		const uint16_t firstSeq = this->sendOrder.front();

		for (const auto& kv : this->sent)
		{
			const auto distance = static_cast<int16_t>(kv.first - firstSeq);

			ordered[distance] = &kv.second;
		}

		// Every stretch starts on a key frame: the first packet sent, the
		// first after a resumption, and the first (in output order) of every
		// change of producer stream.
		for (const auto seq : this->sendOrder)
		{
			const auto& packet = this->sent.at(seq);

			if (packet.afterResume)
			{
				INFO("first packet after a resumption, output seq " << seq);
				REQUIRE(packet.vp8.keyFrame);
			}
		}

		const SentPacket* previous{ nullptr };
		int64_t previousPos{ 0 };

		for (const auto& kv : ordered)
		{
			const auto* packet = kv.second;

			INFO("output seq " << packet->seq << " from " << packet->vp8.origSsrc << ":" << packet->vp8.origSeq);

			if (previous)
			{
				if (packet->vp8.origSsrc != previous->vp8.origSsrc)
				{
					REQUIRE(packet->vp8.keyFrame);
				}

				// Timestamps never go backwards.
				REQUIRE(!Utils::Number::IsLowerThan<uint32_t>(packet->ts, previous->ts));

				// Picture ids continue: +1 from frame to frame when adjacent in the
				// output; never backwards otherwise.
				if (packet->ts != previous->ts)
				{
					const auto pidDiff = static_cast<uint16_t>((packet->vp8.pictureId - previous->vp8.pictureId) & 0x7FFF);

					// A simple consumer does not rewrite picture ids: after a
					// resumption they jump with the frames not sent meanwhile.
					if (
					  kv.first == previousPos + 1 && previous->marker &&
					  (this->rewritesPictureIds || !packet->afterResume))
					{
						REQUIRE(pidDiff == 1u);
					}
					else
					{
						REQUIRE(pidDiff >= 1u);
						REQUIRE(pidDiff < 100u);
					}
				}
				else
				{
					REQUIRE(packet->vp8.pictureId == previous->vp8.pictureId);
				}
			}

			previous    = packet;
			previousPos = kv.first;
		}

		// A key frame is never sent with holes: every packet of a key frame
		// goes out, with consecutive numbers. (Unless a pause, or a switch to
		// another stream, comes before the producer could repair what it
		// lost of it: the switch leaves the rest of the old frame behind.)
		for (auto it = ordered.begin(); it != ordered.end(); ++it)
		{
			const auto* packet = it->second;

			if (!packet->vp8.keyFrame || PausedWithin(packet->sentAtMs, 1000u))
			{
				continue;
			}

			auto next = it;

			while (next != ordered.end() && next->second->vp8.origSsrc == packet->vp8.origSsrc)
			{
				++next;
			}

			if (next != ordered.end() && next->second->sentAtMs < packet->sentAtMs + 1000u)
			{
				continue;
			}

			size_t found{ 0u };

			for (next = it; next != ordered.end() && next->second->ts == packet->ts; ++next)
			{
				if (next->first != it->first + static_cast<int64_t>(found))
				{
					break;
				}

				++found;
			}

			INFO(
			  "key frame at output seq " << packet->seq << " from " << packet->vp8.origSsrc << ":"
			                             << packet->vp8.origSeq);
			REQUIRE(found == KeyFramePackets);
		}

		// Every loss that the receiver NACKed while the send stream still held
		// the packet was repaired.
		for (const auto seq : this->nackedWhileHeld)
		{
			// Pausing empties the send stream's buffer.
			if (PausedWithin(this->sent.at(seq).sentAtMs, 2000u))
			{
				continue;
			}

			INFO("NACKed output seq " << seq);
			REQUIRE(this->received.count(seq) == 1u);
		}
	}

	ConsumeSpec SimpleSpec()
	{
		return WithRtx(VideoConsumeSpec());
	}

	ConsumeSpec SvcSpec()
	{
		auto spec = SvcConsumeSpec();

		spec.rtpParameters.encodings.at(0).scalabilityMode = "L1T3";
		spec.consumableRtpEncodings = { { 9992, "", std::nullopt, std::nullopt, "L1T3" } };

		return WithRtx(spec);
	}

	ConsumeSpec SimulcastSpec()
	{
		return WithRtx(SimulcastConsumeSpec());
	}
} // namespace

TEST_CASE("Forwarding simulation: single stream into simple and SVC consumers", "[producer][consumer][simulation]")
{
	for (const uint32_t seed : { 1u, 2u, 3u, 4u })
	{
		INFO("seed " << seed);

		Simulation sim(seed, /*simulcast*/ false, { 0.08, 10u, 40u });
		auto* steady  = sim.AddConsumer(SimpleSpec());
		auto* pausing = sim.AddConsumer(SimpleSpec());
		auto* svcHigh = sim.AddConsumer(SvcSpec());
		auto* svcMoving = sim.AddConsumer(SvcSpec());

		sim.Run(
		  12000u,
		  [&](uint64_t elapsedMs)
		  {
			  // Pause for a while every 3 s.
			  if (elapsedMs % 3000u == 1000u)
			  {
				  sim.Pause(pausing, true);
			  }
			  else if (elapsedMs % 3000u == 1700u)
			  {
				  sim.Pause(pausing, false);
			  }

			  // Move the temporal layer up and down, and pause now and then.
			  if (elapsedMs % 1100u == 0u)
			  {
				  sim.SetPreferredLayers(svcMoving, 0u, static_cast<uint8_t>((elapsedMs / 1100u) % 3u));
			  }

			  if (elapsedMs % 4000u == 2500u)
			  {
				  sim.Pause(svcMoving, true);
			  }
			  else if (elapsedMs % 4000u == 2900u)
			  {
				  sim.Pause(svcMoving, false);
			  }
		  });

		REQUIRE(steady->sent.size() > 500u);
		REQUIRE(pausing->sent.size() > 300u);
		REQUIRE(svcHigh->sent.size() > 500u);
		REQUIRE(svcMoving->sent.size() > 100u);
		REQUIRE(steady->retransmissions > 0u);

		sim.CheckInvariants();
	}
}

TEST_CASE("Forwarding simulation: simulcast with switches up and down", "[producer][consumer][simulation]")
{
	for (const uint32_t seed : { 11u, 12u, 13u, 14u })
	{
		INFO("seed " << seed);

		Simulation sim(seed, /*simulcast*/ true, { 0.06, 10u, 40u });
		auto* high    = sim.AddConsumer(SimulcastSpec());
		auto* moving  = sim.AddConsumer(SimulcastSpec());
		auto* bouncing = sim.AddConsumer(SimulcastSpec());

		sim.Run(
		  12000u,
		  [&](uint64_t elapsedMs)
		  {
			  if (elapsedMs % 1500u == 700u)
			  {
				  const auto step = static_cast<uint8_t>(elapsedMs / 1500u);

				  sim.SetPreferredLayers(moving, static_cast<uint8_t>(step % 3u), static_cast<uint8_t>(2u - step % 3u));
			  }

			  // Switches at random moments, also in the middle of frames.
			  if (elapsedMs % 611u == 300u)
			  {
				  sim.SetPreferredLayers(bouncing, static_cast<uint8_t>(sim.rng() % 3u), 2u);
			  }
		  });

		REQUIRE(high->sent.size() > 500u);
		REQUIRE(moving->sent.size() > 300u);
		REQUIRE(bouncing->sent.size() > 300u);

		sim.CheckInvariants();
	}
}

TEST_CASE("An SVC consumer of a VP8 producer with temporal layers forwards from its sync key frame", "[producer][consumer]")
{
	// No loss, no reordering: every frame of every layer goes through.
	Simulation sim(1u, /*simulcast*/ false, { 0.0, 10u, 0u });
	auto* svc    = sim.AddConsumer(SvcSpec());
	auto* svcLow = sim.AddConsumer(SvcSpec());
	// The same preference given in the consume request instead.
	auto svcLowSpec            = SvcSpec();
	svcLowSpec.preferredLayers = { { 0u, 1u } };
	auto* svcLowFromRequest    = sim.AddConsumer(svcLowSpec);

	sim.SetPreferredLayers(svcLow, 0u, 1u);
	sim.Run(300u, nullptr);

	// 10 frames: a key frame of 6 packets, then 2 packets per frame; the
	// lower consumers leave out the 5 frames of layer 2.
	REQUIRE(svc->sent.size() == 6u + 9u * 2u);
	REQUIRE(svcLow->sent.size() == 6u + 4u * 2u);
	REQUIRE(svcLowFromRequest->sent.size() == 6u + 4u * 2u);
	REQUIRE(
	  svcLowFromRequest->consumer->GetProducerStreamManager()->GetTargetLayers() ==
	  RTC::ConsumerTypes::VideoLayers{ 0, 1 });

	// A pause and resumption re-arm the sync: the next key frame (asked for
	// on resumption) syncs it again.
	sim.Pause(svc, true);
	sim.Run(100u, nullptr);
	sim.Pause(svc, false);

	const size_t sentBefore = svc->sent.size();

	sim.Run(300u, nullptr);

	REQUIRE(svc->sent.size() > sentBefore);
	REQUIRE(svc->sent.at(svc->sendOrder.at(sentBefore)).vp8.keyFrame);

	sim.CheckInvariants();
}
