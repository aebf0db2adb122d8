/*
 * Builds FlatBuffers request bodies inside a builder owned by the caller, plus one raw RTP packet.
 * Each request helper works from the inside out: shared base options and, where needed, a listen
 * description come first, then the options table, then the request holding the id. The result is a
 * type-erased offset that means something only within the same builder, so the caller must store
 * it there together with the matching body type before finishing the message.
 */
#ifndef SV_TEST_ROUTER_REQUEST_BODIES_HPP
#define SV_TEST_ROUTER_REQUEST_BODIES_HPP

// Bodies of the router's create requests as a host writes them, and audio
// RTP that carries a level, for the router and whole-worker checks. Port
// window 25000-25199 on 127.0.0.1: transports 25000-25099, fixed ports of
// outside peers 25100-25119, WebRTC servers 25120-25149.

#include "FBS/activeSpeakerObserver_generated.h"
#include "FBS/audioLevelObserver_generated.h"
#include "FBS/directTransport_generated.h"
#include "FBS/pipeTransport_generated.h"
#include "FBS/plainTransport_generated.h"
#include "FBS/router_generated.h"
#include "FBS/webRtcTransport_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <cstdint>
#include <string>
#include <vector>

namespace routerTest
{
	using Offset = flatbuffers::Offset<void>;

	constexpr uint16_t MinPort{ 25000u };
	constexpr uint16_t MaxPort{ 25099u };
	// Must stay within 1 to 14, the ids a one-byte RTP header extension can carry, since
	// AudioRtp() puts it in the upper four bits of the element header.
	constexpr uint8_t AudioLevelId{ 10u };

	// A socket buffer size of 0 leaves the system's default.
	inline flatbuffers::Offset<FBS::Transport::ListenInfo> ListenInfo(
	  flatbuffers::FlatBufferBuilder& builder,
	  uint16_t minPort          = MinPort,
	  uint16_t maxPort          = MaxPort,
	  uint32_t socketBufferSize = 0u)
	{
		// The port range and flags tables are arguments, so they are complete before the listen
		// info table is started. The same buffer size goes into both of the last two fields.
		return FBS::Transport::CreateListenInfoDirect(
		  builder,
		  FBS::Transport::Protocol::UDP,
		  "127.0.0.1",
		  nullptr,
		  false,
		  0u,
		  FBS::Transport::CreatePortRange(builder, minPort, maxPort),
		  FBS::Transport::CreateSocketFlags(builder, false, false),
		  socketBufferSize,
		  socketBufferSize);
	}

	inline flatbuffers::Offset<FBS::Transport::Options> BaseOptions(flatbuffers::FlatBufferBuilder& builder, bool direct)
	{
		// Fields not added here read as absent or as their schema default. No strings or vectors
		// are involved, so the table can be opened right away.
		FBS::Transport::OptionsBuilder options(builder);

		options.add_direct(direct);
		options.add_maxSendMessageSize(262144u);
		options.add_maxReceiveMessageSize(262144u);

		return options.Finish();
	}

	inline Offset PlainRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, bool comedia = false, bool rtcpMux = true)
	{
		// Both tables must be finished before the options builder below is created: FlatBuffers
		// does not allow one table to be built while another is open in the same builder.
		const auto base   = BaseOptions(builder, false);
		const auto listen = ListenInfo(builder);

		FBS::PlainTransport::PlainTransportOptionsBuilder options(builder);

		options.add_base(base);
		options.add_listen_info(listen);
		options.add_rtcp_mux(rtcpMux);
		options.add_comedia(comedia);

		// Closing the table first matters here as well, because the request created next writes
		// the id string into the builder.
		const auto optionsOffset = options.Finish();

		return FBS::Router::CreateCreatePlainTransportRequestDirect(builder, id.c_str(), optionsOffset).Union();
	}

	inline Offset PipeRequest(flatbuffers::FlatBufferBuilder& builder, const std::string& id)
	{
		const auto base    = BaseOptions(builder, false);
		const auto listen  = ListenInfo(builder);
		const auto options = FBS::PipeTransport::CreatePipeTransportOptions(builder, base, listen);

		return FBS::Router::CreateCreatePipeTransportRequestDirect(builder, id.c_str(), options).Union();
	}

	inline Offset DirectRequest(flatbuffers::FlatBufferBuilder& builder, const std::string& id)
	{
		// The one transport body whose base options are marked direct; it carries no listen info.
		const auto base    = BaseOptions(builder, true);
		const auto options = FBS::DirectTransport::CreateDirectTransportOptions(builder, base);

		return FBS::Router::CreateCreateDirectTransportRequestDirect(builder, id.c_str(), options).Union();
	}

	inline Offset WebRtcRequest(flatbuffers::FlatBufferBuilder& builder, const std::string& id)
	{
		const auto base = BaseOptions(builder, false);
		// The vector's offsets are copied into the builder, so this local may go away when the
		// function returns.
		std::vector<flatbuffers::Offset<FBS::Transport::ListenInfo>> infos{ ListenInfo(builder) };
		const auto listen  = FBS::WebRtcTransport::CreateListenOnSocketsDirect(builder, &infos);
		// The Listen value tells the reader how to interpret the untyped offset beside it, so the
		// two must be changed together.
		const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		  builder, base, FBS::WebRtcTransport::Listen::ListenOnSockets, listen.Union());

		return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union();
	}

	inline Offset WebRtcOnServerRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, const std::string& serverId)
	{
		const auto base    = BaseOptions(builder, false);
		// Refers to the server by id alone; no address or port range is given here, unlike in
		// WebRtcRequest().
		const auto listen  = FBS::WebRtcTransport::CreateListenOnServerDirect(builder, serverId.c_str());
		const auto options = FBS::WebRtcTransport::CreateWebRtcTransportOptions(
		  builder, base, FBS::WebRtcTransport::Listen::ListenOnServer, listen.Union());

		return FBS::Router::CreateCreateWebRtcTransportRequestDirect(builder, id.c_str(), options).Union();
	}

	inline Offset AudioLevelRequest(
	  flatbuffers::FlatBufferBuilder& builder, const std::string& id, uint16_t interval = 1000u)
	{
		const auto options = FBS::AudioLevelObserver::CreateAudioLevelObserverOptions(builder, 4u, -80, interval);

		return FBS::Router::CreateCreateAudioLevelObserverRequestDirect(builder, id.c_str(), options).Union();
	}

	inline Offset ActiveSpeakerRequest(flatbuffers::FlatBufferBuilder& builder, const std::string& id)
	{
		const auto options = FBS::ActiveSpeakerObserver::CreateActiveSpeakerObserverOptions(builder, 300u);

		return FBS::Router::CreateCreateActiveSpeakerObserverRequestDirect(builder, id.c_str(), options).Union();
	}

	// Opus RTP of SSRC 1111 whose ssrc-audio-level extension says `volume`
	// (-dBov).
	inline std::vector<uint8_t> AudioRtp(uint16_t seq, uint8_t volume)
	{
		// 0x90 is version 2 with the extension bit set, and 0x0457 is 1111. The level element
		// header becomes 0xA0: id 10 and a length field of 0, which stands for one data byte. The
		// top bit of that data byte is the voice activity flag, so a volume of up to 127 leaves it
		// clear.
		std::vector<uint8_t> rtp{ 0x90u, 100u, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0u, 0u, 0u, 0u,
			         0u,    0u,   0x04u, 0x57u,
			         // One-byte extensions, one word: the level element and padding.
			         0xBEu, 0xDEu, 0u, 1u, static_cast<uint8_t>(AudioLevelId << 4), volume, 0u, 0u,
			         // Payload.
			         0xFCu, 0xFFu, 0xFEu };
		// 960 ticks are 20 ms at the 48 kHz Opus clock. The largest value, 65535 * 960, fits in 32
		// bits, but the timestamp falls back to 0 when seq wraps. For seq 2 it is 1920, written
		// below in network order as 00 00 07 80.
		const uint32_t ts = seq * 960u;

		rtp[4] = static_cast<uint8_t>(ts >> 24);
		rtp[5] = static_cast<uint8_t>(ts >> 16);
		rtp[6] = static_cast<uint8_t>(ts >> 8);
		rtp[7] = static_cast<uint8_t>(ts);

		return rtp;
	}

} // namespace routerTest

#endif
