#ifndef SV_RTC_RTP_LISTENER_HPP
#define SV_RTC_RTP_LISTENER_HPP

#include "FBS/transport_generated.h"
#include "RTC/Producer.hpp"
#include "RTC/RTP/Packet.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace RTC
{
	// Tells which producer of a transport an incoming RTP packet belongs to:
	// by SSRC, else by MID, else by RID. A match by MID or RID teaches the
	// listener the packet's SSRC, so later packets of that stream are found by
	// SSRC alone. Producers are not owned.
	class RtpListener
	{
	public:
		// SSRCs learnt from MID or RID matches that one producer may hold at
		// once. A peer that keeps sending new SSRCs under a known MID would
		// otherwise grow the table without end; past the bound the oldest
		// learnt SSRC of that producer is forgotten.
		static constexpr size_t MaxLearntSsrcsPerProducer{ 32u };

	public:
		flatbuffers::Offset<FBS::Transport::RtpListener> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) const;
		void AddProducer(RTC::Producer* producer);
		void RemoveProducer(RTC::Producer* producer);
		RTC::Producer* GetProducer(const RTC::RTP::Packet* packet);
		RTC::Producer* GetProducer(uint32_t ssrc) const;

	private:
		void LearnSsrc(uint32_t ssrc, RTC::Producer* producer);

	public:
		// Configured and learnt SSRCs.
		Utils::DenseHashMap<uint32_t, RTC::Producer*> ssrcTable;
		Utils::DenseHashMap<std::string, RTC::Producer*> midTable;
		Utils::DenseHashMap<std::string, RTC::Producer*> ridTable;

	private:
		// Learnt SSRCs of each producer, oldest first.
		Utils::DenseHashMap<RTC::Producer*, std::vector<uint32_t>> learntSsrcs;
	};
} // namespace RTC

#endif
