#ifndef SV_TEST_RTP_OBSERVER_HELPERS_HPP
#define SV_TEST_RTP_OBSERVER_HELPERS_HPP

// Helpers of the RTP observer checks: a router double that owns producers by
// id, producers built from a produce request, and packets carrying the
// ssrc-audio-level header extension.

#include "RTC/Producer.hpp"
#include "RTC/RtpObserver.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace observerTest
{
	// Element id of the ssrc-audio-level extension in the test packets.
	constexpr uint8_t AudioLevelExtensionId{ 10u };

	class NullProducerListener : public RTC::Producer::Listener
	{
	public:
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t /*len*/) override
		{
		}
		void OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			delete packet;
		}
		void OnProducerPaused(RTC::Producer* /*producer*/) override
		{
		}
		void OnProducerResumed(RTC::Producer* /*producer*/) override
		{
		}
		void OnProducerNewRtpStream(
		  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint32_t /*mappedSsrc*/) override
		{
		}
		void OnProducerRtpStreamScore(
		  RTC::Producer* /*producer*/,
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/,
		  uint8_t /*score*/,
		  uint8_t /*previousScore*/) override
		{
		}
		void OnProducerRtcpSenderReport(
		  RTC::Producer* /*producer*/, RTC::RTP::RtpStreamRecv* /*rtpStream*/, bool /*first*/) override
		{
		}
		void OnProducerRtpPacketReceived(RTC::Producer* /*producer*/, RTC::RTP::Packet* /*packet*/) override
		{
		}
		void OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnProducerNeedWorstRemoteFractionLost(
		  RTC::Producer* /*producer*/, uint32_t /*mappedSsrc*/) override
		{
			return 0u;
		}
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* /*producer*/,
		  const RTC::RTP::RtpStreamRecv* /*rtpStream*/,
		  uint32_t /*rtpTimestamp*/) override
		{
			return std::nullopt;
		}
		std::optional<int64_t> OnProducerNeedRemoteClockOffsetMs(const RTC::Producer* /*producer*/) override
		{
			return std::nullopt;
		}
	};

	// What the observers need of their router: producers by id, and the
	// relations it is told about, in call order ("+id" added, "-id" removed).
	class RouterDouble : public RTC::RtpObserver::Listener
	{
	public:
		explicit RouterDouble(SharedInterface* shared) : shared(shared)
		{
		}

	public:
		// An Opus producer, or a VP8 one, with its own SSRC.
		RTC::Producer* AddProducer(const std::string& id, bool audio = true, bool paused = false);
		RTC::Producer* GetProducer(const std::string& id) const
		{
			return this->producers.at(id).get();
		}

	public:
		RTC::Producer* RtpObserverGetProducer(RTC::RtpObserver* rtpObserver, const std::string& id) override;
		void OnRtpObserverAddProducer(RTC::RtpObserver* /*rtpObserver*/, RTC::Producer* producer) override
		{
			this->relations.push_back("+" + producer->GetId());
		}
		void OnRtpObserverRemoveProducer(RTC::RtpObserver* /*rtpObserver*/, RTC::Producer* producer) override
		{
			this->relations.push_back("-" + producer->GetId());
		}

	public:
		std::vector<std::string> relations;

	private:
		SharedInterface* shared;
		NullProducerListener producerListener;
		std::map<std::string, std::unique_ptr<RTC::Producer>> producers;
		uint32_t nextSsrc{ 1000u };
	};

	// A packet whose ssrc-audio-level extension carries the volume (-dBov, 0
	// loudest), or none, with the extension id negotiated.
	class AudioLevelPacket
	{
	public:
		explicit AudioLevelPacket(std::optional<uint8_t> volume);

	public:
		RTC::RTP::Packet* Get() const
		{
			return this->packet.Get();
		}

	private:
		prodconsTest::TestPacket packet;
	};

	// Sends "rtpObserver.addProducer" or "rtpObserver.removeProducer" for the
	// producer id.
	const FBS::Response::Response* AddProducer(
	  prodconsTest::TestShared& shared, const std::string& observerId, const std::string& producerId);
	const FBS::Response::Response* RemoveProducer(
	  prodconsTest::TestShared& shared, const std::string& observerId, const std::string& producerId);
} // namespace observerTest

#endif
