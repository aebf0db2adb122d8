// Tells the remote sender how its packets arrive, in one of two modes fixed at construction. In
// transport-wide mode, IncomingPacket records arrival times under unwrapped sequence numbers, and
// a periodic timer turns the entries from the current start key onwards into feedback packets;
// each packet sent moves the start past what it reported. In REMB mode, packets go to an estimator
// that calls back with a bitrate, which is announced after applying the configured limit.
// Transport-wide mode announces that limit too, in REMBs triggered by incoming packets. The
// feedback timer runs from TransportConnected until TransportDisconnected.
#define SV_CLASS "RTC::TransportCongestionControlServer"

#include "RTC/TransportCongestionControlServer.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace
	{
		constexpr uint64_t TransportCcFeedbackSendInterval{ 100u };
		constexpr uint64_t LimitationRembInterval{ 1500u };
		constexpr uint64_t PacketArrivalTimestampWindow{ 500u };
		constexpr uint8_t UnlimitedRembNumPackets{ 4u };
		// A feedback packet is sent as full once its status count is this close to the maximum,
		// rather than at the maximum itself.
		constexpr size_t PacketStatusCountMargin{ 7u };
	} // namespace

	TransportCongestionControlServer::TransportCongestionControlServer(
	  RTC::TransportCongestionControlServer::Listener* listener,
	  SharedInterface* shared,
	  RTC::BweType bweType,
	  size_t maxRtcpPacketLen)
	  : listener(listener), shared(shared), bweType(bweType), maxRtcpPacketLen(maxRtcpPacketLen)
	{
		switch (this->bweType)
		{
			case RTC::BweType::TRANSPORT_CC:
			{
				// The packet must exist before the timer can fire, since filling it dereferences
				// the pointer without a null test. The timer is only created here;
				// TransportConnected starts it.
				ResetTransportCcFeedback(0u);

				this->transportCcFeedbackSendPeriodicTimer = this->shared->CreateTimer(this);

				break;
			}

			case RTC::BweType::REMB:
			{
				// The estimator reports back through OnRembServerAvailableBitrate on this object
				// and reads its clock from the shared interface, so both must outlive it.
				this->rembServer = new webrtc::RemoteBitrateEstimatorAbsSendTime(
				  this, [this] { return this->shared->GetTimeMsInt64(); });

				break;
			}
		}
	}

	TransportCongestionControlServer::~TransportCongestionControlServer()
	{
		// Just one of the timer and the estimator exists, depending on the mode. Deleting the
		// other is harmless because its pointer is null.
		delete this->transportCcFeedbackSendPeriodicTimer;
		this->transportCcFeedbackSendPeriodicTimer = nullptr;

		delete this->rembServer;
		this->rembServer = nullptr;

		delete this->transportCcFeedbackPacket;
		this->transportCcFeedbackPacket = nullptr;
	}

	void TransportCongestionControlServer::TransportConnected()
	{
		if (this->bweType == RTC::BweType::TRANSPORT_CC)
		{
			// Starting again when already running only restarts the period.
			this->transportCcFeedbackSendPeriodicTimer->Start(
			  TransportCcFeedbackSendInterval, TransportCcFeedbackSendInterval);
		}
	}

	void TransportCongestionControlServer::TransportDisconnected()
	{
		if (this->bweType == RTC::BweType::TRANSPORT_CC)
		{
			this->transportCcFeedbackSendPeriodicTimer->Stop();

			// The count continues after a reconnection.
			ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
		}
	}

	int64_t TransportCongestionControlServer::UnwrapWideSeq(uint16_t wideSeqNumber)
	{
		if (!this->lastWideSeq)
		{
			this->lastWideSeq = wideSeqNumber;

			return wideSeqNumber;
		}

		const auto lastLow = static_cast<uint16_t>(*this->lastWideSeq & 0xFFFF);
		// The 16-bit subtraction wraps, giving the distance ahead. With the last at 65534, a new 3
		// gives 5 and unwraps to 65539. If 65535 then arrives late, the distance is 65532, over
		// half the range, so the key is 65539 - 4 = 65535.
		const auto forward = static_cast<uint16_t>(wideSeqNumber - lastLow);
		// Newer when less than half the range ahead (exactly half: when larger).
		const bool newer = forward < 0x8000u || (forward == 0x8000u && wideSeqNumber > lastLow);
		const int64_t unwrapped =
		  newer ? *this->lastWideSeq + forward : *this->lastWideSeq - static_cast<int64_t>(0x10000u - forward);

		// Just a higher number moves the reference. A late packet must not pull it back, or the
		// following numbers would be measured from an old position.
		if (unwrapped > *this->lastWideSeq)
		{
			this->lastWideSeq = unwrapped;
		}

		return unwrapped;
	}

	void TransportCongestionControlServer::IncomingPacket(uint64_t nowMs, const RTC::RTP::Packet* packet)
	{
		switch (this->bweType)
		{
			case RTC::BweType::TRANSPORT_CC:
			{
				uint16_t wideSeqNumber{ 0u };

				if (!packet->ReadTransportWideCc01(wideSeqNumber))
				{
					break;
				}

				const int64_t key = UnwrapWideSeq(wideSeqNumber);

				// Only the first arrival counts.
				if (!this->mapPacketArrivalTimes.emplace(key, nowMs).second)
				{
					// A duplicate keeps the first arrival time and also leaves the start key and
					// the media SSRC untouched.
					break;
				}

				// A late packet (perhaps already reported lost) is reported again.
				if (!this->wideSeqNumStartSet || key < this->transportCcFeedbackWideSeqNumStart)
				{
					this->transportCcFeedbackWideSeqNumStart = key;
				}

				this->wideSeqNumStartSet = true;

				// Forget arrivals older than the window that were reported already.
				if (nowMs >= PacketArrivalTimestampWindow)
				{
					// The check above keeps the unsigned subtraction from wrapping in the first
					// 500 ms of the clock. At 2000, arrivals up to 1500 are old enough to go. The
					// walk is in key order and stops at the first entry to keep, so an old entry
					// behind a recent one stays for now.
					for (auto it = this->mapPacketArrivalTimes.begin(); it != this->mapPacketArrivalTimes.end();)
					{
						if (
						  it->first == this->transportCcFeedbackWideSeqNumStart || it->first >= key ||
						  it->second > nowMs - PacketArrivalTimestampWindow)
						{
							break;
						}

						it = this->mapPacketArrivalTimes.erase(it);
					}
				}

				this->transportCcFeedbackSenderSsrc = 0u;
				this->transportCcFeedbackMediaSsrc  = packet->GetSsrc();

				MaySendLimitationRembFeedback(nowMs);

				break;
			}

			case RTC::BweType::REMB:
			{
				uint32_t absSendTime{ 0u };

				if (!packet->ReadAbsSendTime(absSendTime))
				{
					break;
				}

				this->rembServer->IncomingPacket(
				  static_cast<int64_t>(nowMs), packet->GetPayloadLength(), *packet, absSendTime);

				break;
			}
		}
	}

	void TransportCongestionControlServer::FillAndSendTransportCcFeedback()
	{
		if (!this->wideSeqNumStartSet)
		{
			return;
		}

		// The start number itself may not have arrived, so this finds the first recorded key at or
		// after it.
		auto it = this->mapPacketArrivalTimes.lower_bound(this->transportCcFeedbackWideSeqNumStart);

		if (it == this->mapPacketArrivalTimes.end())
		{
			return;
		}

		while (it != this->mapPacketArrivalTimes.end())
		{
			bool retry{ false };
			const auto sequenceNumber = static_cast<uint16_t>(it->first);
			const uint64_t timestamp  = it->second;

			if (!this->transportCcFeedbackPacket->IsBaseSet())
			{
				// The base is the start key, not the first arrival. If the start is 100 and 102
				// arrived first, the range begins at 100, so the missing 100 and 101 are covered
				// by the report.
				this->transportCcFeedbackPacket->SetBase(
				  static_cast<uint16_t>(this->transportCcFeedbackWideSeqNumStart), timestamp);
			}

			using AddPacketResult = RTC::RTCP::FeedbackRtpTransportPacket::AddPacketResult;

			switch (this->transportCcFeedbackPacket->AddPacket(sequenceNumber, timestamp, this->maxRtcpPacketLen))
			{
				case AddPacketResult::SUCCESS:
				{
					// Full enough: send it now.
					if (
					  this->transportCcFeedbackPacket->GetPacketStatusCount() >=
					  RTC::RTCP::FeedbackRtpTransportPacket::maxPacketStatusCount - PacketStatusCountMargin)
					{
						if (SendTransportCcFeedback())
						{
							this->transportCcFeedbackPacketCount++;
						}

						ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
					}

					break;
				}

				case AddPacketResult::MAX_SIZE_EXCEEDED:
				{
					// Send what there is and add this entry to a fresh packet. When
					// nothing could be sent (the entry does not fit even an empty
					// packet) it is skipped instead: retrying would never end.
					if (SendTransportCcFeedback())
					{
						this->transportCcFeedbackPacketCount++;
						retry = true;
					}

					ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);

					break;
				}

				case AddPacketResult::FATAL:
				{
					// Cannot be expressed here (a gap or a delta too large): the
					// packet is dropped. The next one starts after this entry, or
					// every later feedback would stop at the same place.
					ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);

					this->transportCcFeedbackWideSeqNumStart = it->first + 1;

					break;
				}
			}

			if (!retry)
			{
				++it;
			}
		}

		if (SendTransportCcFeedback())
		{
			this->transportCcFeedbackPacketCount++;
		}

		ResetTransportCcFeedback(this->transportCcFeedbackPacketCount);
	}

	bool TransportCongestionControlServer::SendTransportCcFeedback()
	{
		this->transportCcFeedbackPacket->Finish();

		if (!this->transportCcFeedbackPacket->IsSerializable())
		{
			SV_WARN_TAG(rtcp, "couldn't send feedback-cc packet because it is not serializable");

			// The start key and the loss history stay unchanged here, and the caller replaces the
			// packet.
			return false;
		}

		const uint16_t latestWideSeqNumber = this->transportCcFeedbackPacket->GetLatestSequenceNumber();

		this->listener->OnTransportCongestionControlServerSendRtcpPacket(this, this->transportCcFeedbackPacket);

		this->packetLossHistory.Add(*this->transportCcFeedbackPacket);

		// The next feedback starts after the latest reported number: the key of
		// the same 16-bit number nearest to the current start.
		const auto startLow = static_cast<uint16_t>(this->transportCcFeedbackWideSeqNumStart & 0xFFFF);
		// With the start at 65534 and the latest number 1, the wrapped distance is 3, so the start
		// becomes 65538, whose low 16 bits are 2, the number after the latest.
		const auto advance  = static_cast<uint16_t>(latestWideSeqNumber - startLow);

		this->transportCcFeedbackWideSeqNumStart += static_cast<int64_t>(advance) + 1;

		return true;
	}

	void TransportCongestionControlServer::ResetTransportCcFeedback(uint8_t feedbackPacketCount)
	{
		// The SSRCs are taken when the packet is created, so a change of media SSRC shows from the
		// next packet on. The count is 8 bits wide and goes from 255 back to 0.
		auto* packet = new RTC::RTCP::FeedbackRtpTransportPacket(
		  this->transportCcFeedbackSenderSsrc, this->transportCcFeedbackMediaSsrc);

		delete this->transportCcFeedbackPacket;

		this->transportCcFeedbackPacket = packet;
		this->transportCcFeedbackPacket->SetFeedbackPacketCount(feedbackPacketCount);
	}

	void TransportCongestionControlServer::SetMaxIncomingBitrate(uint32_t bitrate)
	{
		const auto previousMaxIncomingBitrate = this->maxIncomingBitrate;

		this->maxIncomingBitrate = bitrate;

		if (previousMaxIncomingBitrate != 0u && this->maxIncomingBitrate == 0u)
		{
			// Tell the sender that there is no limit any more, a few times.
			this->unlimitedRembCounter = UnlimitedRembNumPackets;

			// The full counter skips the interval test, so the first of the four goes out at once.
			// The other three wait for later packets, more than 1500 ms apart.
			MaySendLimitationRembFeedback(this->shared->GetTimeMs());
		}
	}

	void TransportCongestionControlServer::MaySendLimitationRembFeedback(uint64_t nowMs)
	{
		// Strictly greater: 1500 ms after the last REMB is still too early, 1501 ms is enough.
		const bool intervalElapsed = nowMs - this->limitationRembSentAtMs > LimitationRembInterval;

		if (this->unlimitedRembCounter == 0u)
		{
			if (this->bweType == RTC::BweType::REMB || this->maxIncomingBitrate == 0u || !intervalElapsed)
			{
				return;
			}
		}
		else if (this->maxIncomingBitrate != 0u)
		{
			// A new limit was set while the removal was still being announced, so the remaining
			// announcements are cancelled and the normal limit rules apply.
			this->unlimitedRembCounter = 0u;

			if (this->bweType == RTC::BweType::REMB || !intervalElapsed)
			{
				return;
			}
		}
		else if (!intervalElapsed && this->unlimitedRembCounter != UnlimitedRembNumPackets)
		{
			return;
		}

		SendRemb(this->maxIncomingBitrate, {});

		this->limitationRembSentAtMs = nowMs;

		if (this->unlimitedRembCounter > 0u)
		{
			this->unlimitedRembCounter--;
		}
	}

	void TransportCongestionControlServer::SendRemb(uint64_t bitrate, const std::vector<uint32_t>& ssrcs)
	{
		// The packet lives on the stack and is serialized into a buffer that is not its own, so
		// the listener has to finish with it before returning.
		RTC::RTCP::FeedbackPsRembPacket packet(0u, 0u);

		packet.SetBitrate(bitrate);
		packet.SetSsrcs(ssrcs);
		packet.Serialize(RTC::RTCP::SerializationBuffer);

		this->listener->OnTransportCongestionControlServerSendRtcpPacket(this, &packet);
	}

	void TransportCongestionControlServer::OnRembServerAvailableBitrate(
	  const webrtc::RemoteBitrateEstimator* /*remoteBitrateEstimator*/,
	  const std::vector<uint32_t>& ssrcs,
	  uint32_t availableBitrate)
	{
		// Kept as estimated for the stats, next to the owner's limit, which
		// caps only what the REMB announces.
		this->availableBitrate = availableBitrate;

		uint64_t effectiveBitrate = availableBitrate;

		// A limit of 0 means none and must not cap. With an estimate of 2000000 and a limit of
		// 1000000 the REMB announces 1000000, while the stored estimate stays 2000000.
		if (this->maxIncomingBitrate != 0u && this->maxIncomingBitrate < availableBitrate)
		{
			effectiveBitrate = this->maxIncomingBitrate;
		}

		SendRemb(effectiveBitrate, ssrcs);
	}

	void TransportCongestionControlServer::OnTimer(TimerHandleInterface* timer)
	{
		if (timer == this->transportCcFeedbackSendPeriodicTimer)
		{
			FillAndSendTransportCcFeedback();
		}
	}
} // namespace RTC
