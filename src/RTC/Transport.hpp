#ifndef SV_RTC_TRANSPORT_HPP
#define SV_RTC_TRANSPORT_HPP

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/transport_generated.h"
#include "RTC/Consumer.hpp"
#include "RTC/DataConsumer.hpp"
#include "RTC/DataProducer.hpp"
#include "RTC/Producer.hpp"
#include "RTC/RTCP/CompoundPacket.hpp"
#include "RTC/RTCP/Packet.hpp"
#include "RTC/RTP/Packet.hpp"
#include "RTC/RateCalculator.hpp"
#include "RTC/RemoteCaptureTimeEstimator.hpp"
#include "RTC/RtpListener.hpp"
#include "RTC/SCTP/AssociationInterface.hpp"
#include "RTC/SCTP/AssociationListenerInterface.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SctpListener.hpp"
#include "RTC/TransportCongestionControlClient.hpp"
#include "RTC/TransportCongestionControlServer.hpp"
#include "SharedInterface.hpp"
#include "Logger.hpp"
#include "handles/TimerHandleInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace RTC
{
	// Base of every transport kind. It owns the producers, consumers, data
	// producers and data consumers created through it, routes incoming RTP to
	// its producers (through its RTP listener) and RTCP to its consumers and
	// producers, gathers outgoing RTCP on a timer, and reports what concerns
	// other transports to its router. A derived kind adds the network side.
	// With SCTP enabled it owns an SCTP association, whose listener it is:
	// data-channel messages travel through it both ways.
	//
	// Its definitions live by concern: Transport.cpp (construction, lifecycle,
	// lookups, dump and stats), TransportRequests.cpp (the requests),
	// TransportRtp.cpp (RTP in and out, the producer and consumer listeners),
	// TransportRtcp.cpp (RTCP in and out), TransportBitrate.cpp (congestion
	// control and the outgoing bitrate) and TransportSctp.cpp (the SCTP side).
	class Transport : public RTC::Producer::Listener,
	                  public RTC::Consumer::Listener,
	                  public RTC::DataProducer::Listener,
	                  public RTC::DataConsumer::Listener,
	                  public RTC::SCTP::AssociationListenerInterface,
	                  public RTC::TransportCongestionControlClient::Listener,
	                  public RTC::TransportCongestionControlServer::Listener,
	                  public Channel::ChannelSocket::RequestHandler,
	                  public Channel::ChannelSocket::NotificationHandler,
	                  public TimerHandleInterface::Listener
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			virtual void OnTransportNewProducer(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerClosed(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerPaused(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerResumed(RTC::Transport* transport, RTC::Producer* producer) = 0;
			virtual void OnTransportProducerNewRtpStream(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint32_t mappedSsrc) = 0;
			virtual void OnTransportProducerRtpStreamScore(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  uint8_t score,
			  uint8_t previousScore) = 0;
			virtual void OnTransportProducerRtcpSenderReport(
			  RTC::Transport* transport,
			  RTC::Producer* producer,
			  RTC::RTP::RtpStreamRecv* rtpStream,
			  bool first) = 0;
			virtual void OnTransportProducerRtpPacketReceived(
			  RTC::Transport* transport, RTC::Producer* producer, RTC::RTP::Packet* packet) = 0;
			virtual uint8_t OnTransportNeedWorstRemoteFractionLost(
			  RTC::Transport* transport, RTC::Producer* producer, uint32_t mappedSsrc) = 0;
			virtual void OnTransportNewConsumer(
			  RTC::Transport* transport, RTC::Consumer* consumer, const std::string& producerId) = 0;
			virtual void OnTransportConsumerClosed(RTC::Transport* transport, RTC::Consumer* consumer) = 0;
			virtual void OnTransportConsumerProducerClosed(
			  RTC::Transport* transport, RTC::Consumer* consumer) = 0;
			virtual void OnTransportDataProducerPaused(
			  RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerResumed(
			  RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportConsumerKeyFrameRequested(
			  RTC::Transport* transport, RTC::Consumer* consumer, uint32_t mappedSsrc) = 0;
			virtual void OnTransportNewDataProducer(
			  RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerClosed(
			  RTC::Transport* transport, RTC::DataProducer* dataProducer) = 0;
			virtual void OnTransportDataProducerMessageReceived(
			  RTC::Transport* transport,
			  RTC::DataProducer* dataProducer,
			  RTC::SCTP::Message message,
			  std::vector<uint16_t>& subchannels,
			  std::optional<uint16_t> requiredSubchannel,
			  std::optional<uint16_t> ignoredSubchannel) = 0;
			virtual void OnTransportNewDataConsumer(
			  RTC::Transport* transport,
			  RTC::DataConsumer* dataConsumer,
			  const std::string& dataProducerId) = 0;
			virtual void OnTransportDataConsumerClosed(
			  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			virtual void OnTransportDataConsumerDataProducerClosed(
			  RTC::Transport* transport, RTC::DataConsumer* dataConsumer) = 0;
			virtual void OnTransportListenServerClosed(RTC::Transport* transport) = 0;
		};

	public:
		struct SocketFlags
		{
			// Applied to IPv6 binds of UDP and TCP sockets.
			bool ipv6Only{ false };
			// Applied to UDP binds only.
			bool udpReusePort{ false };
		};

		// One parsed listen entry of a transport that opens sockets.
		struct ListenInfo
		{
			std::string ip;
			std::string announcedAddress;
			uint16_t port{ 0u };
			struct
			{
				uint16_t min{ 0u };
				uint16_t max{ 0u };
			} portRange;
			SocketFlags flags;
			uint32_t sendBufferSize{ 0u };
			uint32_t recvBufferSize{ 0u };
		};

		struct TraceEventTypes
		{
			bool probation{ false };
			bool bwe{ false };
		};

	public:
		// Longest RTCP packet the congestion-control server builds.
		static constexpr size_t MaxRtcpPacketLength{ 1292u };
		// Values below this (but above 0, which means no limit) are refused
		// as outgoing bitrate limits.
		static constexpr uint32_t MinOutgoingBitrateLimit{ 30000u };
		static constexpr uint32_t DefaultInitialAvailableOutgoingBitrate{ 600000u };
		// First expiry of the RTCP timer after the transport connects.
		static constexpr uint64_t InitialRtcpIntervalMs{ 500u };

	public:
		// Shares the available bitrate among `consumers` (given in table order)
		// by their bitrate priority, as the congestion-control client asks: a
		// first pass gives every consumer one layer step, later passes as many
		// steps as its priority, until a pass takes nothing; then the layers
		// are applied. The available bitrate is read (`getAvailableBitrate()`)
		// only when some consumer has a priority. `C` is RTC::Consumer, or a
		// check double of it.
		template<typename C, typename F>
		static void DistributeBitrate(const std::vector<C*>& consumers, F getAvailableBitrate, bool considerLoss);

	protected:
		Transport(
		  SharedInterface* shared,
		  const std::string& id,
		  RTC::Transport::Listener* listener,
		  const FBS::Transport::Options* options,
		  bool requireAuthenticatedCookie);

	public:
		~Transport() override;

		Transport(const Transport&)            = delete;
		Transport& operator=(const Transport&) = delete;

	public:
		void CloseProducersAndConsumers();
		void ListenServerClosed();
		flatbuffers::Offset<FBS::Transport::Dump> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::Transport::Stats> FillBufferStats(flatbuffers::FlatBufferBuilder& builder);

		/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

		/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
	public:
		void HandleNotification(Channel::ChannelNotification* notification) override;

	protected:
		virtual void SetDestroying();
		virtual void Connected();
		virtual void Disconnected();
		virtual void DataReceived(size_t len)
		{
			this->recvTransmission.Update(len, this->shared->GetTimeMs());
		}
		virtual void DataSent(size_t len)
		{
			this->sendTransmission.Update(len, this->shared->GetTimeMs());
		}
		// Take ownership of the packet (or of the whole RTCP chain).
		virtual void ReceiveRtpPacket(RTC::RTP::Packet* packet);
		virtual void ReceiveRtcpPacket(RTC::RTCP::Packet* packet);
		// The SCTP roads; without an association incoming SCTP is dropped and
		// sending throws.
		virtual void ReceiveSctpData(const uint8_t* data, size_t len);
		// Whether the association would take the packet up (false without one).
		bool SctpAcceptsPacket(const uint8_t* data, size_t len) const
		{
			return this->sctpAssociation && this->sctpAssociation->AcceptsPacket(data, len);
		}
		virtual void SendSctpMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb = nullptr);

	public:
		const std::string& GetId() const
		{
			return this->id;
		}
		virtual RTC::Producer* AssertAndGetProducerById(const std::string& producerId, const char* method) const;
		virtual RTC::Consumer* AssertAndGetConsumerById(const std::string& consumerId, const char* method) const;
		virtual RTC::Consumer* GetConsumerByMediaSsrc(uint32_t ssrc) const;
		virtual RTC::Consumer* GetConsumerByRtxSsrc(uint32_t ssrc) const;
		virtual RTC::DataProducer* AssertAndGetDataProducerById(
		  const std::string& dataProducerId, const char* method) const;
		virtual RTC::DataConsumer* AssertAndGetDataConsumerById(
		  const std::string& dataConsumerId, const char* method) const;
		virtual RTC::DataConsumer* GetSctpDataConsumerByStreamId(uint16_t streamId) const;
		virtual void CheckNoProducer(const std::string& producerId, const char* method) const;
		virtual void CheckNoConsumer(const std::string& consumerId, const char* method) const;
		virtual void CheckNoDataProducer(const std::string& dataProducerId, const char* method) const;
		virtual void CheckNoDataConsumer(const std::string& dataConsumerId, const char* method) const;
		virtual void CheckNoSctpDataConsumer(uint16_t streamId, const char* method) const;

	protected:
		virtual bool IsConnected() const = 0;
		virtual bool IsPipe() const
		{
			return false;
		}
		// Takes the callback (possibly null): calls it exactly once with the
		// outcome, then deletes it.
		virtual void SendRtpPacket(
		  RTC::Consumer* consumer,
		  RTC::RTP::Packet* packet,
		  const std::function<void(bool)>* cb = nullptr) = 0;
		virtual void HandleRtcpPacket(RTC::RTCP::Packet* packet);
		virtual void SendRtcp(uint64_t nowMs);
		virtual void SendRtcpPacket(RTC::RTCP::Packet* packet)                 = 0;
		virtual void SendRtcpCompoundPacket(RTC::RTCP::CompoundPacket* packet) = 0;
		virtual void SendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb = nullptr)    = 0;
		virtual bool SendData(const uint8_t* data, size_t len) = 0;
		virtual void RecvStreamClosed(uint32_t ssrc)           = 0;
		virtual void SendStreamClosed(uint32_t ssrc)           = 0;
		virtual void DistributeAvailableOutgoingBitrate();
		virtual void ComputeOutgoingDesiredBitrate(bool forceBitrate = false);
		virtual void EmitTraceEventProbationType(RTC::RTP::Packet* packet) const;
		virtual void EmitTraceEventBweType(RTC::TransportCongestionControlClient::Bitrates& bitrates) const;

	private:
		/* Requests (TransportRequests.cpp). */
		void HandleSetMaxIncomingBitrate(Channel::ChannelRequest* request);
		void HandleSetMaxOutgoingBitrate(Channel::ChannelRequest* request);
		void HandleSetMinOutgoingBitrate(Channel::ChannelRequest* request);
		// A new outgoing limit (`which` is "maximum" or "minimum") stored: the
		// consumers' desired bitrate is given to the client again.
		void OutgoingBitrateLimitSet(const char* which, uint32_t bitrate);
		void HandleEnableTraceEvent(Channel::ChannelRequest* request);
		void HandleProduce(Channel::ChannelRequest* request);
		void HandleConsume(Channel::ChannelRequest* request);
		void HandleProduceData(Channel::ChannelRequest* request);
		void HandleConsumeData(Channel::ChannelRequest* request);
		void HandleCloseProducer(Channel::ChannelRequest* request);
		void HandleCloseConsumer(Channel::ChannelRequest* request);
		void HandleCloseDataProducer(Channel::ChannelRequest* request);
		void HandleCloseDataConsumer(Channel::ChannelRequest* request);
		// The first SSRC of the consumer (media, then RTX) that another
		// consumer of this transport already uses, if any.
		std::optional<uint32_t> FindSsrcInUse(const RTC::Consumer* consumer) const;
		// Puts the consumer in the consumer tables.
		void AddConsumer(RTC::Consumer* consumer);
		// Takes the consumer out of the consumer tables (and tells the kind its
		// send streams are gone); the caller reports and deletes it.
		void RemoveConsumer(RTC::Consumer* consumer);
		// Takes the data consumer out of the data consumer tables and resets
		// the outgoing stream of an SCTP one; the caller reports and deletes it.
		void RemoveDataConsumer(RTC::DataConsumer* dataConsumer);

		/* Media road (TransportRtp.cpp). */
		RTC::RemoteCaptureTimeEstimator* GetRemoteCaptureTimeEstimator(const RTC::Producer* producer);
		// Stamps the packet for the congestion-control client (when it works
		// with transport-cc and the packet carries the extension) and sends it.
		void SendStampedRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet, bool stamp);
		// Reports the packet sent to the client, if it still exists then.
		const std::function<void(bool)>* NewSendCompletion(const webrtc::RtpPacketSendInfo& packetInfo) const;

		/* RTCP (TransportRtcp.cpp). */
		void HandleRtcpReceiverReport(RTC::RTCP::Packet* packet);
		void HandleRtcpFeedbackRtp(RTC::RTCP::Packet* packet);
		void HandleRtcpFeedbackPs(RTC::RTCP::Packet* packet);
		void HandleRtcpPli(RTC::RTCP::Packet* packet);
		void HandleRtcpFir(RTC::RTCP::Packet* packet);
		void HandleRtcpAfb(RTC::RTCP::Packet* packet);
		void HandleRtcpXr(RTC::RTCP::Packet* packet);

		/* Congestion control (TransportBitrate.cpp). */
		void MayCreateTccServer(const RTC::Producer* producer);
		void MayCreateTccClient(RTC::Consumer* consumer);

		/* SCTP (TransportSctp.cpp). */
		// The association's state as the control schema reports it.
		FBS::SctpAssociation::SctpState GetSctpState() const;
		void EmitSctpState(FBS::SctpAssociation::SctpState state) const;
		// The association failed or closed (`how`): logs it, marks every SCTP
		// data consumer (the association is gone for them) and tells the host.
		void SctpAssociationEnded(
		  const char* how,
		  RTC::SCTP::Types::ErrorKind errorKind,
		  std::string_view message,
		  FBS::SctpAssociation::SctpState state);

		/* Pure virtual methods inherited from RTC::Producer::Listener. */
	public:
		void OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len) override
		{
			DataReceived(len);
		}
		void OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet) override
		{
			ReceiveRtpPacket(packet);
		}
		void OnProducerPaused(RTC::Producer* producer) override;
		void OnProducerResumed(RTC::Producer* producer) override;
		void OnProducerNewRtpStream(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc) override;
		void OnProducerRtpStreamScore(
		  RTC::Producer* producer,
		  RTC::RTP::RtpStreamRecv* rtpStream,
		  uint8_t score,
		  uint8_t previousScore) override;
		void OnProducerRtcpSenderReport(
		  RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first) override;
		void OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet) override;
		void OnProducerSendRtcpPacket(RTC::Producer* producer, RTC::RTCP::Packet* packet) override;
		uint8_t OnProducerNeedWorstRemoteFractionLost(RTC::Producer* producer, uint32_t mappedSsrc) override;
		std::optional<uint64_t> OnProducerNeedLocalCaptureMs(
		  RTC::Producer* producer, const RTC::RTP::RtpStreamRecv* rtpStream, uint32_t rtpTimestamp) override;
		std::optional<int64_t> OnProducerNeedRemoteClockOffsetMs(const RTC::Producer* producer) override;

		/* Pure virtual methods inherited from RTC::Consumer::Listener. */
	public:
		void OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet) override;
		void OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc) override;
		void OnConsumerNeedBitrateChange(RTC::Consumer* consumer) override;
		void OnConsumerNeedZeroBitrate(RTC::Consumer* consumer) override;
		void OnConsumerProducerClosed(RTC::Consumer* consumer) override;

		/* Pure virtual methods inherited from RTC::DataProducer::Listener. */
	public:
		void OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len) override
		{
			DataReceived(len);
		}
		void OnDataProducerMessageReceived(
		  RTC::DataProducer* dataProducer,
		  RTC::SCTP::Message message,
		  std::vector<uint16_t>& subchannels,
		  std::optional<uint16_t> requiredSubchannel,
		  std::optional<uint16_t> ignoredSubchannel) override;
		void OnDataProducerPaused(RTC::DataProducer* dataProducer) override;
		void OnDataProducerResumed(RTC::DataProducer* dataProducer) override;

		/* Pure virtual methods inherited from RTC::DataConsumer::Listener. */
	public:
		void OnDataConsumerSendMessage(
		  RTC::DataConsumer* dataConsumer,
		  RTC::SCTP::Message message,
		  RTC::DataConsumer::onQueuedCallback* cb) override;
		void OnDataConsumerNeedBufferedAmount(
		  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmount) const override;
		void OnDataConsumerNeedBufferedAmountLowThreshold(
		  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmountLowThreshold) const override;
		void OnDataConsumerSetBufferedAmountLowThreshold(
		  const RTC::DataConsumer* dataConsumer, uint32_t bufferedAmountLowThreshold) const override;
		void OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer) override;

		/* Pure virtual methods inherited from RTC::SCTP::AssociationListenerInterface. */
	public:
		bool OnAssociationSendData(const uint8_t* data, size_t len) override;
		void OnAssociationConnecting() override;
		void OnAssociationConnected() override;
		void OnAssociationFailed(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationClosed(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationRestarted() override;
		void OnAssociationError(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message) override;
		void OnAssociationMessageReceived(RTC::SCTP::Message message) override;
		void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) override;
		void OnAssociationStreamsResetFailed(
		  std::span<const uint16_t> outboundStreamIds, std::string_view message) override;
		void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) override;
		void OnAssociationStreamBufferedAmountLow(uint16_t streamId) override;
		void OnAssociationTotalBufferedAmountLow() override;
		bool OnAssociationIsTransportReadyForSctp() override;

		/* Pure virtual methods inherited from RTC::TransportCongestionControlClient::Listener. */
	public:
		void OnTransportCongestionControlClientBitrates(
		  RTC::TransportCongestionControlClient* tccClient,
		  RTC::TransportCongestionControlClient::Bitrates& bitrates) override;
		void OnTransportCongestionControlClientSendRtpPacket(
		  RTC::TransportCongestionControlClient* tccClient,
		  RTC::RTP::Packet* packet,
		  const webrtc::PacedPacketInfo& pacingInfo) override;

		/* Pure virtual methods inherited from RTC::TransportCongestionControlServer::Listener. */
	public:
		void OnTransportCongestionControlServerSendRtcpPacket(
		  RTC::TransportCongestionControlServer* tccServer, RTC::RTCP::Packet* packet) override;

		/* Pure virtual methods inherited from TimerHandleInterface::Listener. */
	public:
		void OnTimer(TimerHandleInterface* timer) override;

	public:
		// Passed by argument.
		const std::string id;

	protected:
		SharedInterface* shared{ nullptr };

	private:
		RTC::Transport::Listener* listener{ nullptr };
		// Allocated by this.
		Utils::DenseHashMap<std::string, RTC::Producer*> mapProducers;
		Utils::DenseHashMap<std::string, RTC::Consumer*> mapConsumers;
		Utils::DenseHashMap<std::string, RTC::DataProducer*> mapDataProducers;
		Utils::DenseHashMap<std::string, RTC::DataConsumer*> mapDataConsumers;
		Utils::DenseHashMap<uint16_t, RTC::DataConsumer*> mapSctpStreamIdDataConsumer;
		Utils::DenseHashMap<uint32_t, RTC::Consumer*> mapSsrcConsumer;
		Utils::DenseHashMap<uint32_t, RTC::Consumer*> mapRtxSsrcConsumer;
		Utils::DenseHashMap<std::string, RTC::RemoteCaptureTimeEstimator> mapCnameRemoteCaptureTimeEstimator;
		TimerHandleInterface* rtcpTimer{ nullptr };
		// Only when SCTP is enabled.
		std::unique_ptr<RTC::SCTP::AssociationInterface> sctpAssociation;
		// Shared so that a send completion running later holds only a weak
		// reference to the client.
		std::shared_ptr<RTC::TransportCongestionControlClient> tccClient;
		std::shared_ptr<RTC::TransportCongestionControlServer> tccServer;
		// Others.
		bool direct{ false };
		bool destroying{ false };
		RTC::RTP::HeaderExtensionIds recvRtpHeaderExtensionIds;
		RTC::RtpListener rtpListener;
		RTC::SctpListener sctpListener;
		RTC::RateCalculator recvTransmission;
		RTC::RateCalculator sendTransmission;
		RTC::RtpDataCounter recvRtpTransmission;
		RTC::RtpDataCounter sendRtpTransmission;
		RTC::RtpDataCounter recvRtxTransmission;
		RTC::RtpDataCounter sendRtxTransmission;
		RTC::RtpDataCounter sendProbationTransmission;
		uint16_t transportWideCcSeq{ 0u };
		uint32_t initialAvailableOutgoingBitrate{ DefaultInitialAvailableOutgoingBitrate };
		uint32_t maxIncomingBitrate{ 0u };
		uint32_t maxOutgoingBitrate{ 0u };
		uint32_t minOutgoingBitrate{ 0u };
		size_t maxSendMessageSize{ 0u };
		size_t maxReceiveMessageSize{ 0u };
		struct TraceEventTypes traceEventTypes;
	};

	template<typename C, typename F>
	void Transport::DistributeBitrate(const std::vector<C*>& consumers, F getAvailableBitrate, bool considerLoss)
	{
		// Ascending by priority; equal priorities keep insertion order, and the
		// walk below goes backwards, so the last inserted of a priority is
		// served first.
		std::multimap<uint8_t, C*> multimapPriorityConsumer;

		for (auto* consumer : consumers)
		{
			const uint8_t priority = consumer->GetBitratePriority();

			if (priority > 0u)
			{
				multimapPriorityConsumer.emplace(priority, consumer);
			}
		}

		if (multimapPriorityConsumer.empty())
		{
			return;
		}

		uint32_t availableBitrate = getAvailableBitrate();
		bool baseAllocation{ true };

		while (availableBitrate > 0u)
		{
			const uint32_t previousAvailableBitrate = availableBitrate;

			for (auto it = multimapPriorityConsumer.rbegin(); it != multimapPriorityConsumer.rend(); ++it)
			{
				const uint8_t priority = it->first;
				auto* consumer         = it->second;
				const uint8_t calls    = baseAllocation ? 1u : priority;

				for (uint8_t i{ 0u }; i < calls; ++i)
				{
					const uint32_t usedBitrate = consumer->IncreaseLayer(availableBitrate, considerLoss);

					SV_ASSERT(
					  usedBitrate <= availableBitrate, "Consumer used more layer bitrate than given");

					availableBitrate -= usedBitrate;

					if (usedBitrate == 0u)
					{
						break;
					}
				}
			}

			if (availableBitrate == previousAvailableBitrate)
			{
				break;
			}

			baseAllocation = false;
		}

		for (auto it = multimapPriorityConsumer.rbegin(); it != multimapPriorityConsumer.rend(); ++it)
		{
			it->second->ApplyLayers();
		}
	}
} // namespace RTC

#endif
