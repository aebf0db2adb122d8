// Provides a receive stream that answers bitrate queries from a fixed table, and helpers that
// build packets and ordinary receive streams. The table's shape sets the layer counts given to the
// base class, and each query sums the cells it covers, ignoring the time. Ordinary streams get
// their bitrate from packets instead: createPacket() makes one and feedRtpStreamRecv() sends it
// repeatedly under new sequence numbers.
#define SV_CLASS "mocks::StreamManagerFixture"

#include "mocks/RTC/StreamManagerFixture.hpp"
#include <stdexcept>

namespace mocks
{
	namespace
	{
		RTC::RTP::RtpStream::Params buildParams(
		  uint32_t ssrc, const std::string& rid, uint8_t spatialLayers, uint8_t temporalLayers)
		{
			RTC::RTP::RtpStream::Params params;

			params.ssrc           = ssrc;
			params.rid            = rid;
			params.clockRate      = 90000u;
			params.spatialLayers  = spatialLayers;
			params.temporalLayers = temporalLayers;

			return params;
		}

		// Checks the range before narrowing, since 256 would otherwise turn into 0 layers. It runs
		// while the base class arguments are built, so a table with a bad row count or a bad first
		// row throws before any stream exists. Rows after the first are not measured.
		uint8_t layerCount(size_t count)
		{
			if (count == 0u || count > 255u)
			{
				throw std::invalid_argument("layer bitrate table must have 1 to 255 rows and columns");
			}

			return static_cast<uint8_t>(count);
		}
	} // namespace

	/* FixedBitrateRtpStreamRecv. */

	FixedBitrateRtpStreamRecv::FixedBitrateRtpStreamRecv(
	  RTC::RTP::RtpStreamRecv::Listener* listener,
	  SharedInterface* shared,
	  uint32_t ssrc,
	  const std::string& rid,
	  const LayerBitrates& layerBitrates,
	  bool useRtpInactivityCheck)
	  : RTC::RTP::RtpStreamRecv(
	      listener,
	      shared,
	      buildParams(
	        ssrc,
	        rid,
	        layerCount(layerBitrates.size()),
	        layerCount(layerBitrates.empty() ? 0u : layerBitrates.front().size())),
	      /*sendNackDelayMs*/ 0u,
	      useRtpInactivityCheck),
	    layerBitrates(layerBitrates)
	{
	}

	uint32_t FixedBitrateRtpStreamRecv::GetBitrate(uint64_t /*nowMs*/)
	{
		uint32_t bitrate{ 0u };

		for (const auto& temporalBitrates : this->layerBitrates)
		{
			for (const auto layerBitrate : temporalBitrates)
			{
				bitrate += layerBitrate;
			}
		}

		return bitrate;
	}

	// The at() calls throw std::out_of_range for a layer outside the table, which also makes the
	// unchecked indexing in the loops below valid.
	uint32_t FixedBitrateRtpStreamRecv::GetBitrate(
	  uint64_t /*nowMs*/, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		// What a receiver of that layer needs: nothing when the layer itself
		// does not arrive, else every lower spatial layer and the temporal
		// layers up to this one.
		if (this->layerBitrates.at(spatialLayer).at(temporalLayer) == 0u)
		{
			return 0u;
		}

		// With the table { { 100, 50 }, { 200, 0 } }, layer 1/0 gives 100 + 50 + 200 = 350,
		// whereas layer 1/1 has already given 0 above.
		uint32_t bitrate{ 0u };

		for (size_t s{ 0u }; s < spatialLayer; ++s)
		{
			for (const auto layerBitrate : this->layerBitrates[s])
			{
				bitrate += layerBitrate;
			}
		}

		for (size_t t{ 0u }; t <= temporalLayer; ++t)
		{
			bitrate += this->layerBitrates[spatialLayer][t];
		}

		return bitrate;
	}

	// Covers the temporal layers of this spatial layer alone; lower spatial layers are not added,
	// unlike in GetBitrate().
	uint32_t FixedBitrateRtpStreamRecv::GetSpatialLayerBitrate(uint64_t /*nowMs*/, uint8_t spatialLayer)
	{
		uint32_t bitrate{ 0u };

		for (const auto layerBitrate : this->layerBitrates.at(spatialLayer))
		{
			bitrate += layerBitrate;
		}

		return bitrate;
	}

	uint32_t FixedBitrateRtpStreamRecv::GetLayerBitrate(
	  uint64_t /*nowMs*/, uint8_t spatialLayer, uint8_t temporalLayer)
	{
		return this->layerBitrates.at(spatialLayer).at(temporalLayer);
	}

	/* Helpers. */

	std::unique_ptr<RTC::RTP::Packet> createPacket(
	  uint8_t* buffer, size_t bufferLength, uint32_t ssrc, uint16_t seq, uint32_t timestamp, size_t payloadLength)
	{
		std::unique_ptr<RTC::RTP::Packet> packet(RTC::RTP::Packet::Factory(buffer, bufferLength));

		packet->SetPayloadType(1u);
		packet->SetSsrc(ssrc);
		packet->SetSequenceNumber(seq);
		packet->SetTimestamp(timestamp);
		// The buffer has to hold the header as well as the payload: 12 + 40 = 52 bytes with the
		// default length.
		packet->SetPayloadLength(payloadLength);

		return packet;
	}

	std::unique_ptr<RTC::RTP::RtpStreamRecv> createRtpStreamRecv(
	  RTC::RTP::RtpStreamRecv::Listener* listener,
	  SharedInterface* shared,
	  uint32_t ssrc,
	  uint8_t spatialLayers,
	  uint8_t temporalLayers)
	{
		return std::make_unique<RTC::RTP::RtpStreamRecv>(
		  listener,
		  shared,
		  buildParams(ssrc, "", spatialLayers, temporalLayers),
		  /*sendNackDelayMs*/ 0u,
		  /*useRtpInactivityCheck*/ false);
	}

	uint32_t feedRtpStreamRecv(RTC::RTP::RtpStreamRecv* rtpStream, RTC::RTP::Packet* packet, uint16_t count)
	{
		uint16_t seq = packet->GetSequenceNumber();

		for (uint16_t i{ 0u }; i < count; ++i)
		{
			// Incremented before use, so the packet's own number is not fed: starting at 65534,
			// two packets go in as 65535 and 0. The timestamp stays the same for all of them.
			packet->SetSequenceNumber(++seq);
			rtpStream->ReceivePacket(packet);
		}

		const auto bytes = static_cast<float>(count) * static_cast<float>(packet->GetLength());

		// Computed from the arguments, not read from the stream, so it matches when the stream
		// held nothing before and all packets fall into one window. Ten packets of 52 bytes give
		// 520 × 8000 / 2500 = 1664. Adding 0.5 makes the truncating cast round.
		return static_cast<uint32_t>(bytes * 8000.0f / 2500.0f + 0.5f);
	}
} // namespace mocks
