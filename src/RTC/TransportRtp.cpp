// Moves RTP between the network and the Producers and Consumers of a transport. An incoming packet
// passes the congestion-control server, then the Producer found for it, whose verdict decides how
// it is counted and whether its stream state is closed. An outgoing packet, be it media or
// probation, is normally stamped with its send time and, where possible, with the next number of
// one transport-wide counter, and the congestion-control client learns of a numbered packet before
// and after the send. Producer events are handed on to the transport's listener.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"

namespace RTC
{
	namespace
	{
		// What the congestion-control client learns of a packet stamped with
		// transport-wide sequence number `wideSeq`.
		webrtc::RtpPacketSendInfo MakeSendInfo(
		  const RTC::RTP::Packet* packet, uint16_t wideSeq, const webrtc::PacedPacketInfo& pacingInfo)
		{
			webrtc::RtpPacketSendInfo packetInfo;

			packetInfo.transport_sequence_number = wideSeq;
			packetInfo.ssrc                      = packet->GetSsrc();
			packetInfo.rtp_sequence_number       = packet->GetSequenceNumber();
			packetInfo.has_rtp_sequence_number   = true;
			packetInfo.length                    = packet->GetLength();
			packetInfo.pacing_info               = pacingInfo;

			return packetInfo;
		}
	} // namespace

	/* RTP in. */

	void Transport::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// Done first, so that the later steps can find the header extensions by these ids. The
		// packet is owned here and deleted on both ways out, so nothing called below may keep the
		// pointer.
		packet->AssignExtensionIds(this->recvRtpHeaderExtensionIds);

		if (this->tccServer)
		{
			this->tccServer->IncomingPacket(this->shared->GetTimeMs(), packet);
		}

		auto* producer = this->rtpListener.GetProducer(packet);

		if (!producer)
		{
			SV_WARN_TAG(
			  rtp,
			  "no suitable Producer for received RTP packet [ssrc:%u, payloadType:%u]",
			  packet->GetSsrc(),
			  packet->GetPayloadType());

			RecvStreamClosed(packet->GetSsrc());

			delete packet;

			return;
		}

		// Kept as received: the Producer gets a packet it may modify, and the DISCARDED branch
		// needs the SSRC that came from the network.
		const uint32_t ssrc = packet->GetSsrc();

		switch (producer->ReceiveRtpPacket(packet))
		{
			case RTC::Producer::ReceiveRtpPacketResult::MEDIA:
			{
				this->recvRtpTransmission.Update(packet);

				break;
			}

			case RTC::Producer::ReceiveRtpPacketResult::RETRANSMISSION:
			{
				this->recvRtxTransmission.Update(packet);

				break;
			}

			case RTC::Producer::ReceiveRtpPacketResult::DISCARDED:
			{
				// A packet the producer dropped on one of its live streams (an
				// unknown payload type, a packet too large to forward...) says
				// nothing about the stream itself: tearing down its receive
				// state (its SRTP context among it) would make the next packets
				// of the stream fail, and let old packets be replayed. Only an
				// SSRC the producer has no stream for is closed.
				bool liveStream{ false };

				for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
				{
					if (rtpStream->GetSsrc() == ssrc || (rtpStream->HasRtx() && rtpStream->GetRtxSsrc() == ssrc))
					{
						liveStream = true;

						break;
					}
				}

				if (!liveStream)
				{
					RecvStreamClosed(ssrc);
				}

				break;
			}
		}

		delete packet;
	}

	RTC::RemoteCaptureTimeEstimator* Transport::GetRemoteCaptureTimeEstimator(const RTC::Producer* producer)
	{
		// Estimators are kept per CNAME, so Producers with the same CNAME share one. The pointer
		// leads into the map: use it at once and do not store it.
		auto it = this->mapCnameRemoteCaptureTimeEstimator.find(producer->GetRtpParameters().rtcp.cname);

		return it != this->mapCnameRemoteCaptureTimeEstimator.end() ? std::addressof(it->second) : nullptr;
	}

	/* RTC::Producer::Listener. */

	void Transport::OnProducerPaused(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerPaused(this, producer);
	}

	void Transport::OnProducerResumed(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerResumed(this, producer);
	}

	void Transport::OnProducerNewRtpStream(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->listener->OnTransportProducerNewRtpStream(this, producer, rtpStream, mappedSsrc);
	}

	void Transport::OnProducerRtpStreamScore(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score, uint8_t previousScore)
	{
		this->listener->OnTransportProducerRtpStreamScore(this, producer, rtpStream, score, previousScore);
	}

	void Transport::OnProducerRtcpSenderReport(
	  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		// The estimator takes in the report before the listener hears of it, so a capture time
		// asked for in reaction already rests on it.
		if (auto* estimator = GetRemoteCaptureTimeEstimator(producer); estimator)
		{
			estimator->SenderReportReceived(rtpStream);
		}

		this->listener->OnTransportProducerRtcpSenderReport(this, producer, rtpStream, first);
	}

	void Transport::OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		this->listener->OnTransportProducerRtpPacketReceived(this, producer, packet);
	}

	void Transport::OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet)
	{
		SendRtcpPacket(packet);
	}

	uint8_t Transport::OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc)
	{
		return this->listener->OnTransportNeedWorstRemoteFractionLost(this, producer, mappedSsrc);
	}

	std::optional<uint64_t> Transport::OnProducerNeedLocalCaptureMs(
	  RTC::Producer* producer, const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp)
	{
		auto* estimator = GetRemoteCaptureTimeEstimator(producer);

		if (!estimator)
		{
			return std::nullopt;
		}

		return estimator->GetLocalCaptureMs(rtpStream, rtpTimestamp);
	}

	std::optional<int64_t> Transport::OnProducerNeedRemoteClockOffsetMs(const RTC::Producer* producer)
	{
		auto* estimator = GetRemoteCaptureTimeEstimator(producer);

		// An estimator may have no offset yet, which gives no value just as a missing estimator
		// does. Otherwise the local NTP offset is added: 20 and 5000 give 5020.
		if (!estimator || !estimator->GetClockOffsetMs().has_value())
		{
			return std::nullopt;
		}

		return estimator->GetClockOffsetMs().value() + this->shared->GetNtpOffsetMs();
	}

	/* RTP out: RTC::Consumer::Listener. */

	void Transport::OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		SendStampedRtpPacket(consumer, packet, true);

		this->sendRtpTransmission.Update(packet);
	}

	void Transport::OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		// A retransmission on the media SSRC goes out with the SSRC and
		// sequence number it was first sent with, which is the nonce of an
		// AEAD SRTP suite: its bytes must not differ from the first sending,
		// so its header extensions (abs-send-time, transport-wide sequence
		// number) are not stamped again. An RTX packet has its own sequence
		// number and is stamped as any packet.
		SendStampedRtpPacket(consumer, packet, GetConsumerByRtxSsrc(packet->GetSsrc()) == consumer);

		this->sendRtxTransmission.Update(packet);
	}

	void Transport::SendStampedRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet, bool stamp)
	{
		if (!stamp)
		{
			SendRtpPacket(consumer, packet);

			return;
		}

		packet->UpdateAbsSendTime(this->shared->GetTimeMs());

		// The counter moves only when the number was really written. At 41 the packet is offered
		// 42; if that fails the counter stays at 41 and the next packet is offered 42 again, so
		// the receiver sees no gap that would look like loss. The cast makes 65535 + 1 wrap to 0.
		// The call that writes to the packet comes last, so it is not reached without a client
		// that uses these numbers.
		if (
		  !this->tccClient || this->tccClient->GetBweType() != RTC::BweType::TRANSPORT_CC ||
		  !packet->UpdateTransportWideCc01(static_cast<uint16_t>(this->transportWideCcSeq + 1u)))
		{
			SendRtpPacket(consumer, packet);

			return;
		}

		++this->transportWideCcSeq;

		auto packetInfo = MakeSendInfo(packet, this->transportWideCcSeq, this->tccClient->GetPacingInfo());

		// The client must know the packet before it is sent, because the completion handed to the
		// send reports on that same packet.
		this->tccClient->InsertPacket(packetInfo);

		SendRtpPacket(consumer, packet, NewSendCompletion(packetInfo));
	}

	// Builds on the heap the callback that tells the client a packet has really left. Nothing here
	// frees it; it goes with the packet to SendRtpPacket(). It holds only a weak reference, as the
	// client may be gone when the send completes, and it copies what it needs instead of capturing
	// the transport.
	const std::function<void(bool)>* Transport::NewSendCompletion(
	  const webrtc::RtpPacketSendInfo& packetInfo) const
	{
		const std::weak_ptr<RTC::TransportCongestionControlClient> weakClient = this->tccClient;
		auto* shared                                                         = this->shared;

		return new std::function<void(bool)>(
		  [weakClient, shared, packetInfo](bool sent)
		  {
			  if (!sent)
			  {
				  return;
			  }

			  if (auto client = weakClient.lock(); client)
			  {
				  client->PacketSent(packetInfo, shared->GetTimeMsInt64());
			  }
		  });
	}

	void Transport::OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		if (!IsConnected())
		{
			SV_WARN_TAG(rtcp, "ignoring key rame request (transport not connected)");

			return;
		}

		this->listener->OnTransportConsumerKeyFrameRequested(this, consumer, mappedSsrc);
	}

	void Transport::OnConsumerProducerClosed(RTC::Consumer* consumer)
	{
		// The order matters: the Consumer is removed from the transport first, the listener is
		// told while the object is still alive, and the delete comes last. The Consumer must not
		// be used after this call.
		RemoveConsumer(consumer);

		this->listener->OnTransportConsumerProducerClosed(this, consumer);

		delete consumer;
	}

	/* Probation packets out: RTC::TransportCongestionControlClient::Listener. */

	void Transport::OnTransportCongestionControlClientSendRtpPacket(
	  RTC::TransportCongestionControlClient* tccClient,
	  RTC::RTP::Packet* packet,
	  const webrtc::PacedPacketInfo& pacingInfo)
	{
		packet->UpdateAbsSendTime(this->shared->GetTimeMs());

		// Probation packets draw on the same counter as media, so feedback covers both in one
		// sequence. They belong to no Consumer, hence the null passed to the send, and their
		// pacing info is the one handed in, not the client's current one.
		if (
		  tccClient->GetBweType() == RTC::BweType::TRANSPORT_CC &&
		  packet->UpdateTransportWideCc01(static_cast<uint16_t>(this->transportWideCcSeq + 1u)))
		{
			++this->transportWideCcSeq;

			EmitTraceEventProbationType(packet);

			auto packetInfo = MakeSendInfo(packet, this->transportWideCcSeq, pacingInfo);

			tccClient->InsertPacket(packetInfo);

			SendRtpPacket(nullptr, packet, NewSendCompletion(packetInfo));
		}
		else
		{
			EmitTraceEventProbationType(packet);

			SendRtpPacket(nullptr, packet);
		}

		this->sendProbationTransmission.Update(packet);
	}
} // namespace RTC
