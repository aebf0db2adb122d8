// Takes apart the RTCP a transport receives and gathers the reports it sends. Incoming packets
// come as a linked chain, are dispatched by type, and end up at the Producer or Consumer of the
// reported SSRC or at the congestion-control client. A report or item with an unknown SSRC is
// dropped while the others in its packet are still handled. Outgoing reports are collected from
// the Consumers and then the Producers into compound packets when the RTCP timer fires, after
// which the timer is armed again.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"
#include "RTC/RTCP/FeedbackPs.hpp"
#include "RTC/RTCP/FeedbackPsFir.hpp"
#include "RTC/RTCP/FeedbackPsRemb.hpp"
#include "RTC/RTCP/FeedbackRtp.hpp"
#include "RTC/RTCP/FeedbackRtpNack.hpp"
#include "RTC/RTCP/ReceiverReport.hpp"
#include "RTC/RTCP/SenderReport.hpp"
#include "RTC/RTCP/XR.hpp"
#include "RTC/RTCP/XrDelaySinceLastRr.hpp"
#include "RTC/RTCP/XrReceiverReferenceTime.hpp"
#include "RTC/RTP/ProbationGenerator.hpp"
#include "Utils.hpp"

namespace RTC
{
	/* RTCP in. */

	void Transport::ReceiveRtcpPacket(RTC::RTCP::Packet* packet)
	{
		// The chain is owned here: each packet is deleted once handled, so the caller must not
		// touch it afterwards. A null packet is simply an empty chain.
		while (packet)
		{
			HandleRtcpPacket(packet);

			// The link lives in the packet, so it has to be read before the packet is deleted.
			auto* next = packet->GetNext();

			delete packet;

			packet = next;
		}
	}

	void Transport::HandleRtcpPacket(RTC::RTCP::Packet* packet)
	{
		switch (packet->GetType())
		{
			case RTC::RTCP::Type::SR:
			{
				auto* sr = static_cast<RTC::RTCP::SenderReportPacket*>(packet);

				for (auto it = sr->Begin(); it != sr->End(); ++it)
				{
					auto* report   = *it;
					auto* producer = this->rtpListener.GetProducer(report->GetSsrc());

					if (!producer)
					{
						SV_DEBUG_TAG(
						  rtcp, "no Producer found for received Sender Report [ssrc:%u]", report->GetSsrc());

						continue;
					}

					producer->ReceiveRtcpSenderReport(report);
				}

				break;
			}

			case RTC::RTCP::Type::RR:
			{
				HandleRtcpReceiverReport(packet);

				break;
			}

			case RTC::RTCP::Type::SDES:
			{
				break;
			}

			case RTC::RTCP::Type::BYE:
			{
				SV_DEBUG_TAG(rtcp, "ignoring received RTCP BYE");

				break;
			}

			case RTC::RTCP::Type::RTPFB:
			{
				HandleRtcpFeedbackRtp(packet);

				break;
			}

			case RTC::RTCP::Type::PSFB:
			{
				HandleRtcpFeedbackPs(packet);

				break;
			}

			case RTC::RTCP::Type::XR:
			{
				HandleRtcpXr(packet);

				break;
			}

			default:
			{
				SV_DEBUG_TAG(
				  rtcp, "unhandled RTCP type received [type:%u]", static_cast<uint8_t>(packet->GetType()));
			}
		}
	}

	// Works in two passes: each report block goes to the Consumer sending that SSRC, then the
	// whole packet goes once to the congestion-control client, so blocks that match no Consumer
	// still reach it.
	void Transport::HandleRtcpReceiverReport(RTC::RTCP::Packet* packet)
	{
		auto* rr = static_cast<RTC::RTCP::ReceiverReportPacket*>(packet);

		for (auto it = rr->Begin(); it != rr->End(); ++it)
		{
			auto* report   = *it;
			auto* consumer = GetConsumerByMediaSsrc(report->GetSsrc());

			if (consumer)
			{
				consumer->ReceiveRtcpReceiverReport(report);

				continue;
			}

			// Blocks about probation or RTX streams are expected and unused.
			if (
			  report->GetSsrc() == RTC::RTP::ProbationGenerator::Ssrc ||
			  GetConsumerByRtxSsrc(report->GetSsrc()))
			{
				continue;
			}

			SV_DEBUG_TAG(
			  rtcp, "no Consumer found for received Receiver Report [ssrc:%u]", report->GetSsrc());
		}

		// The client wants a round-trip time with the packet. The first active Consumer in map
		// order supplies it, and with no active Consumer it stays 0. If the first Consumer is
		// inactive and the second reports 40, the client gets 40.
		if (this->tccClient && !this->mapConsumers.empty())
		{
			float rtt{ 0.0f };

			for (auto& [id, consumer] : this->mapConsumers)
			{
				if (consumer->IsActive())
				{
					rtt = consumer->GetRtt();

					break;
				}
			}

			this->tccClient->ReceiveRtcpReceiverReport(rr, rtt, this->shared->GetTimeMsInt64());
		}
	}

	// The Consumer is looked up first, but a missing one matters only past the TCC branch, because
	// transport-wide feedback is about the transport and not about one stream.
	void Transport::HandleRtcpFeedbackRtp(RTC::RTCP::Packet* packet)
	{
		auto* feedback  = static_cast<RTC::RTCP::FeedbackRtpPacket*>(packet);
		auto* consumer  = GetConsumerByMediaSsrc(feedback->GetMediaSsrc());
		const auto type = feedback->GetMessageType();

		// Transport-wide feedback goes to the congestion-control client
		// whatever its media SSRC; without a client it goes nowhere.
		if (type == RTC::RTCP::FeedbackRtp::MessageType::TCC)
		{
			if (this->tccClient)
			{
				this->tccClient->ReceiveRtcpTransportFeedback(
				  static_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet));
			}

			return;
		}

		if (!consumer)
		{
			SV_DEBUG_TAG(
			  rtcp,
			  "no Consumer found for received feedback packet [sender ssrc:%u, media ssrc:%u]",
			  feedback->GetSenderSsrc(),
			  feedback->GetMediaSsrc());

			return;
		}

		if (type == RTC::RTCP::FeedbackRtp::MessageType::NACK)
		{
			consumer->ReceiveNack(static_cast<RTC::RTCP::FeedbackRtpNackPacket*>(packet));

			return;
		}

		SV_DEBUG_TAG(
		  rtcp,
		  "ignoring unsupported %s feedback packet [sender ssrc:%u, media ssrc:%u]",
		  RTC::RTCP::FeedbackRtpPacket::MessageTypeToString(type).c_str(),
		  feedback->GetSenderSsrc(),
		  feedback->GetMediaSsrc());
	}

	void Transport::HandleRtcpFeedbackPs(RTC::RTCP::Packet* packet)
	{
		auto* feedback = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);

		switch (feedback->GetMessageType())
		{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				HandleRtcpPli(packet);

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				HandleRtcpFir(packet);

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::AFB:
			{
				HandleRtcpAfb(packet);

				break;
			}

			default:
			{
				SV_DEBUG_TAG(
				  rtcp,
				  "ignoring unsupported %s feedback packet [sender ssrc:%u, media ssrc:%u]",
				  RTC::RTCP::FeedbackPsPacket::MessageTypeToString(feedback->GetMessageType()).c_str(),
				  feedback->GetSenderSsrc(),
				  feedback->GetMediaSsrc());
			}
		}
	}

	void Transport::HandleRtcpPli(RTC::RTCP::Packet* packet)
	{
		auto* feedback = static_cast<RTC::RTCP::FeedbackPsPacket*>(packet);

		// The probation stream belongs to no Consumer and has no key frames, so a request for it
		// is dropped before the lookup would log it as unknown.
		if (feedback->GetMediaSsrc() == RTC::RTP::ProbationGenerator::Ssrc)
		{
			return;
		}

		auto* consumer = GetConsumerByMediaSsrc(feedback->GetMediaSsrc());

		if (!consumer)
		{
			SV_DEBUG_TAG(
			  rtcp,
			  "no Consumer found for received PLI feedback packet [sender ssrc:%u, media ssrc:%u]",
			  feedback->GetSenderSsrc(),
			  feedback->GetMediaSsrc());

			return;
		}

		SV_DEBUG_TAG(
		  rtcp,
		  "PLI received, requesting key frame for Consumer [sender ssrc:%u, media ssrc:%u]",
		  feedback->GetSenderSsrc(),
		  feedback->GetMediaSsrc());

		consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::PLI, feedback->GetMediaSsrc());
	}

	// A FIR names its targets in its items, one SSRC each, so the media SSRC of the packet serves
	// only the log lines. Items are resolved one by one: with SSRCs 100, 200 and 300 where 200 is
	// unknown, 100 and 300 still get their key frame requests.
	void Transport::HandleRtcpFir(RTC::RTCP::Packet* packet)
	{
		auto* fir = static_cast<RTC::RTCP::FeedbackPsFirPacket*>(packet);

		for (auto it = fir->Begin(); it != fir->End(); ++it)
		{
			const uint32_t itemSsrc = (*it)->GetSsrc();

			if (itemSsrc == RTC::RTP::ProbationGenerator::Ssrc)
			{
				continue;
			}

			auto* consumer = GetConsumerByMediaSsrc(itemSsrc);

			if (!consumer)
			{
				SV_DEBUG_TAG(
				  rtcp,
				  "no Consumer found for received FIR feedback packet [sender ssrc:%u, media ssrc:%u, item ssrc:%u]",
				  fir->GetSenderSsrc(),
				  fir->GetMediaSsrc(),
				  itemSsrc);

				continue;
			}

			SV_DEBUG_TAG(
			  rtcp,
			  "FIR received, requesting key frame for Consumer [sender ssrc:%u, media ssrc:%u, item ssrc:%u]",
			  fir->GetSenderSsrc(),
			  fir->GetMediaSsrc(),
			  itemSsrc);

			consumer->ReceiveKeyFrameRequest(RTC::RTCP::FeedbackPs::MessageType::FIR, itemSsrc);
		}
	}

	void Transport::HandleRtcpAfb(RTC::RTCP::Packet* packet)
	{
		auto* afb = static_cast<RTC::RTCP::FeedbackPsAfbPacket*>(packet);

		// A REMB feeds only a congestion-control client created for REMB.
		if (afb->GetApplication() == RTC::RTCP::FeedbackPsAfbPacket::Application::REMB)
		{
			if (this->tccClient && this->tccClient->GetBweType() == RTC::BweType::REMB)
			{
				this->tccClient->ReceiveEstimatedBitrate(
				  static_cast<uint32_t>(static_cast<RTC::RTCP::FeedbackPsRembPacket*>(afb)->GetBitrate()));
			}

			return;
		}

		SV_DEBUG_TAG(
		  rtcp,
		  "ignoring unsupported %s feedback PS AFB packet [sender ssrc:%u, media ssrc:%u]",
		  RTC::RTCP::FeedbackPsPacket::MessageTypeToString(afb->GetMessageType()).c_str(),
		  afb->GetSenderSsrc(),
		  afb->GetMediaSsrc());
	}

	void Transport::HandleRtcpXr(RTC::RTCP::Packet* packet)
	{
		auto* xr = static_cast<RTC::RTCP::ExtendedReportPacket*>(packet);

		for (auto it = xr->Begin(); it != xr->End(); ++it)
		{
			auto* block = *it;

			switch (block->GetType())
			{
				case RTC::RTCP::ExtendedReportBlock::Type::RRT:
				{
					auto* rrt = static_cast<RTC::RTCP::ReceiverReferenceTime*>(block);

					// A receiver reference time block names no media stream, so it goes to every
					// Consumer, active or not.
					for (auto& [id, consumer] : this->mapConsumers)
					{
						consumer->ReceiveRtcpXrReceiverReferenceTime(rrt);
					}

					break;
				}

				case RTC::RTCP::ExtendedReportBlock::Type::DLRR:
				{
					auto* dlrr = static_cast<RTC::RTCP::DelaySinceLastRr*>(block);

					for (auto it2 = dlrr->Begin(); it2 != dlrr->End(); ++it2)
					{
						auto* ssrcInfo = *it2;

						// An SSRC of 0 stands for the sender of the XR packet.
						if (ssrcInfo->GetSsrc() == 0u)
						{
							// Written back into the block, so the lookup, the log line and the
							// Producer all see the real SSRC: a 0 in a packet from SSRC 1234 is
							// treated as 1234.
							ssrcInfo->SetSsrc(xr->GetSsrc());
						}

						auto* producer = this->rtpListener.GetProducer(ssrcInfo->GetSsrc());

						if (!producer)
						{
							SV_DEBUG_TAG(
							  rtcp,
							  "no Producer found for received Sender Extended Report [ssrc:%u]",
							  ssrcInfo->GetSsrc());

							continue;
						}

						producer->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
					}

					break;
				}

				default:;
			}
		}
	}

	/* RTCP out. */

	void Transport::SendRtcp(uint64_t nowMs)
	{
		// One compound packet is filled by as many Consumers and Producers as it takes. When
		// GetRtcp() returns false, the current packet is sent, a fresh one is started and the same
		// object is asked again. With Consumers A, B and C where C is refused, A and B go out
		// together and C opens the next packet.
		auto packet = std::make_unique<RTC::RTCP::CompoundPacket>();

		const auto sendIfUseful = [this](RTC::RTCP::CompoundPacket* compound)
		{
			// A compound packet has to start with a sender or receiver report (RFC 3550), so one
			// that has gathered neither is dropped instead of sent.
			if (compound->GetSenderReportCount() > 0u || compound->GetReceiverReportCount() > 0u)
			{
				SendRtcpCompoundPacket(compound);
			}
		};

		for (auto& [id, consumer] : this->mapConsumers)
		{
			if (!consumer->GetRtcp(packet.get(), nowMs))
			{
				sendIfUseful(packet.get());

				packet = std::make_unique<RTC::RTCP::CompoundPacket>();

				consumer->GetRtcp(packet.get(), nowMs);
			}
		}

		// The Producers go on filling the packet left over from the Consumers, so sender and
		// receiver reports can share a packet.
		for (auto& [id, producer] : this->mapProducers)
		{
			if (!producer->GetRtcp(packet.get(), nowMs))
			{
				sendIfUseful(packet.get());

				packet = std::make_unique<RTC::RTCP::CompoundPacket>();

				producer->GetRtcp(packet.get(), nowMs);
			}
		}

		sendIfUseful(packet.get());
	}

	/* RTC::TransportCongestionControlServer::Listener. */

	void Transport::OnTransportCongestionControlServerSendRtcpPacket(
	  RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet)
	{
		// The packet must be written out before it is passed on. The buffer is shared, so the
		// bytes hold only until something else is serialized into it.
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpPacket(packet);
	}

	/* TimerHandleInterface::Listener. */

	void Transport::OnTimer(TimerHandleInterface* timer)
	{
		if (timer != this->rtcpTimer)
		{
			return;
		}

		SendRtcp(this->shared->GetTimeMs());

		// Randomised between 1 and 1.5 s, in steps of 100 ms, so the reports
		// of many transports do not go out in bursts.
		const auto interval =
		  static_cast<uint64_t>(static_cast<float>(Utils::Crypto::GetRandomUInt(10u, 15u)) / 10.0f * 1000.0f);

		// Armed anew on each firing, so each gap gets its own draw: 12 gives 12 / 10 * 1000 = 1200
		// ms.
		this->rtcpTimer->Start(interval, 0u);
	}
} // namespace RTC
