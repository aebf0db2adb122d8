#ifndef SV_MOCKS_RTC_STREAM_MANAGER_FIXTURE_HPP
#define SV_MOCKS_RTC_STREAM_MANAGER_FIXTURE_HPP

#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RTP/RtpStream.hpp"
#include "RTC/RTP/RtpStreamRecv.hpp"
#include "SharedInterface.hpp"
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Shared pieces of the stream-manager checks: a receive-stream listener, a
// receive stream whose bitrates are fixed numbers, and helpers that build
// packets and real receive streams and feed one into the other.
namespace mocks
{
	// Every receive stream of the checks reports to one of these; nothing it
	// is told is kept.
	class MockRtpStreamRecvListener : public RTC::RTP::RtpStreamRecv::Listener
	{
	public:
		~MockRtpStreamRecvListener() override = default;

	public:
		void OnRtpStreamScore(
		  RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/) override
		{
		}
		void OnRtpStreamSendRtcpPacket(
		  RTC::RTP::RtpStreamRecv* /*rtpStream*/, RTC::RTCP::Packet* /*packet*/) override
		{
		}
		uint8_t OnRtpStreamNeedWorstRemoteFractionLost(RTC::RTP::RtpStreamRecv* /*rtpStream*/) override
		{
			return 0u;
		}
	};

	// A receive stream whose bitrates are a table the check gives (bits per
	// second of every single layer, [spatial][temporal]) instead of measured
	// ones, so that a bandwidth allocation can be checked to the bit. Score,
	// activity time, capture mapping and sequence validation are those of a
	// real receive stream. Clock rate 90000, no NACK, inactivity check only
	// when asked for (its timer never fires with mocks::MockShared).
	class FixedBitrateRtpStreamRecv : public RTC::RTP::RtpStreamRecv
	{
	public:
		using LayerBitrates = std::vector<std::vector<uint32_t>>;

	public:
		FixedBitrateRtpStreamRecv(
		  RTC::RTP::RtpStreamRecv::Listener* listener,
		  SharedInterface* shared,
		  uint32_t ssrc,
		  const std::string& rid,
		  const LayerBitrates& layerBitrates,
		  bool useRtpInactivityCheck = false);
		~FixedBitrateRtpStreamRecv() override = default;

	public:
		uint32_t GetBitrate(uint64_t nowMs) override;
		uint32_t GetBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;
		uint32_t GetSpatialLayerBitrate(uint64_t nowMs, uint8_t spatialLayer) override;
		uint32_t GetLayerBitrate(uint64_t nowMs, uint8_t spatialLayer, uint8_t temporalLayer) override;

	public:
		// Replace the table (same shape) to make a layer go silent or return.
		LayerBitrates layerBitrates;
	};

	// A 12-byte header (version 2, payload type 1) and `payloadLength` zero
	// bytes of payload built in `buffer`, which must outlive the packet.
	std::unique_ptr<RTC::RTP::Packet> createPacket(
	  uint8_t* buffer,
	  size_t bufferLength,
	  uint32_t ssrc,
	  uint16_t seq,
	  uint32_t timestamp,
	  size_t payloadLength = 40u);

	// A real receive stream: clock rate 90000, no NACK, PLI, FIR or DTX, no
	// inactivity check.
	std::unique_ptr<RTC::RTP::RtpStreamRecv> createRtpStreamRecv(
	  RTC::RTP::RtpStreamRecv::Listener* listener,
	  SharedInterface* shared,
	  uint32_t ssrc,
	  uint8_t spatialLayers  = 1u,
	  uint8_t temporalLayers = 1u);

	// Feeds `count` packets with the sequence numbers that follow the packet's
	// own (wrapping at 65535) and returns the bitrate those packets make:
	// count × length × 8000 / 2500, rounded (the receive stream's 2500 ms
	// window in bits per second). The packet keeps the last number fed.
	uint32_t feedRtpStreamRecv(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet, uint16_t count);
} // namespace mocks

#endif
