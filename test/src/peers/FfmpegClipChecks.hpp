#ifndef SV_TEST_PEERS_FFMPEG_CLIP_CHECKS_HPP
#define SV_TEST_PEERS_FFMPEG_CLIP_CHECKS_HPP

#include "peers/FfmpegPeer.hpp"
#include <catch2/catch_test_macros.hpp>

namespace peers
{
	// The receiver decoded the whole 2-second clip of FfmpegPeer::SendClip():
	// every frame of its 25 fps 320x240 video (give or take the first key
	// frame) and its 48 kHz audio in 20 ms frames (give or take a few), with
	// no decoder error.
	inline void RequireWholeClip(const ReceiveStats& stats)
	{
		INFO(stats.log);
		REQUIRE(stats.finished);
		REQUIRE(stats.decodeErrors.empty());

		REQUIRE(stats.video.present);
		REQUIRE(stats.video.framesDecoded >= 48u);
		REQUIRE(stats.video.framesDecoded <= 51u);
		REQUIRE(stats.video.width == 320);
		REQUIRE(stats.video.height == 240);

		REQUIRE(stats.audio.present);
		REQUIRE(stats.audio.samplesDecoded >= 96000u - 3u * 960u);
		REQUIRE(stats.audio.samplesDecoded <= 96000u + 2u * 960u);
	}
} // namespace peers

#endif
