// Connects the SCTP association of a transport with its data producers and data consumers.
// Outgoing messages are handed to the association with the reliability of their stream, and the
// packets it makes leave through SendData(). Incoming bytes go into the association, which comes
// back with messages that are matched to a DataProducer by stream id. Changes of the association's
// state are turned into channel notifications. The association is optional: without it incoming
// packets are ignored, buffered amounts read as 0 and sending a message throws.
#define SV_CLASS "RTC::Transport"

#include "RTC/Transport.hpp"
#include "Logger.hpp"
#include "RTC/SubchannelsCodec.hpp"
#include "SolvarienError.hpp"

namespace RTC
{
	namespace
	{
		// The returned views point at string literals and so stay valid for good. A kind without a
		// case of its own comes out as RESOURCE_EXHAUSTION, so a new enum value needs its own line
		// here or the logs will mislead.
		std::string_view ErrorKindToString(RTC::SCTP::Types::ErrorKind errorKind)
		{
			using ErrorKind = RTC::SCTP::Types::ErrorKind;

			switch (errorKind)
			{
				case ErrorKind::SUCCESS:
					return "SUCCESS";
				case ErrorKind::TOO_MANY_RETRIES:
					return "TOO_MANY_RETRIES";
				case ErrorKind::NOT_CONNECTED:
					return "NOT_CONNECTED";
				case ErrorKind::PARSE_FAILED:
					return "PARSE_FAILED";
				case ErrorKind::WRONG_SEQUENCE:
					return "WRONG_SEQUENCE";
				case ErrorKind::PEER_REPORTED:
					return "PEER_REPORTED";
				case ErrorKind::PROTOCOL_VIOLATION:
					return "PROTOCOL-VIOLATION";
				case ErrorKind::UNSUPPORTED_OPERATION:
					return "UNSUPPORTED_OPERATION";
				default:
					return "RESOURCE_EXHAUSTION";
			}
		}

		std::string_view SendMessageStatusToString(RTC::SCTP::Types::SendMessageStatus status)
		{
			using Status = RTC::SCTP::Types::SendMessageStatus;

			switch (status)
			{
				case Status::SUCCESS:
					return "SUCCESS";
				case Status::ERROR_MESSAGE_EMPTY:
					return "ERROR_MESSAGE_EMPTY";
				case Status::ERROR_MESSAGE_TOO_LARGE:
					return "ERROR_MESSAGE_TOO_LARGE";
				case Status::ERROR_RESOURCE_EXHAUSTION:
					return "ERROR_RESOURCE_EXHAUSTION";
				default:
					return "ERROR_SHUTTING_DOWN";
			}
		}
	} // namespace

	/* SCTP road. */

	void Transport::ReceiveSctpData(const uint8_t* data, size_t len)
	{
		if (!this->sctpAssociation)
		{
			SV_DEBUG_TAG(sctp, "ignoring SCTP packet (SCTP not enabled)");

			return;
		}

		this->sctpAssociation->ReceiveSctpData(data, len);
	}

	void Transport::SendSctpMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		if (!this->sctpAssociation)
		{
			// The callee owns the callback, also when it refuses.
			delete cb;

			SV_THROW_ERROR("SCTP not enabled");
		}

		const auto& parameters = dataConsumer->GetSctpStreamParameters();
		RTC::SCTP::SendMessageOptions options;

		options.unordered = !parameters.ordered;

		// Partial reliability applies to unordered streams only; a limit given
		// as 0 is a limit (sent once, never retransmitted, or expiring at
		// once), not the absence of one.
		if (options.unordered)
		{
			if (parameters.maxPacketLifeTime.has_value())
			{
				options.lifetimeMs = parameters.maxPacketLifeTime.value();
			}

			if (parameters.maxRetransmits.has_value())
			{
				options.maxRetransmissions = parameters.maxRetransmits.value();
			}
		}

		// The message is moved away here and must not be read below; the outcome is judged by the
		// status alone.
		const auto status = this->sctpAssociation->SendMessage(std::move(message), options);
		bool queued{ false };
		bool sendBufferFull{ false };

		if (status == RTC::SCTP::Types::SendMessageStatus::SUCCESS)
		{
			queued = true;
		}
		else
		{
			const auto statusName = SendMessageStatusToString(status);

			SV_WARN_TAG(
			  sctp,
			  "failed to send SCTP message [sendStatus:%.*s]",
			  static_cast<int>(statusName.size()),
			  statusName.data());

			// Only exhaustion counts as a full buffer. The callback therefore gets (true, false)
			// on success, (false, true) on a full buffer and (false, false) for, say, an empty or
			// oversized message.
			sendBufferFull = status == RTC::SCTP::Types::SendMessageStatus::ERROR_RESOURCE_EXHAUSTION;
		}

		// The callback is optional. It runs once and is deleted before the data consumer hears of
		// a full buffer, so the sender has its answer first.
		if (cb)
		{
			(*cb)(queued, sendBufferFull);

			delete cb;
		}

		if (sendBufferFull)
		{
			dataConsumer->SctpSendBufferFull();
		}
	}

	FBS::SctpAssociation::SctpState Transport::GetSctpState() const
	{
		// Needs an association, so check for one before calling. FAILED is never returned: a state
		// other than the three named reads as CLOSED, and a failure is made known by the
		// notification from OnAssociationFailed().
		switch (this->sctpAssociation->GetAssociationState())
		{
			case RTC::SCTP::Types::AssociationState::NEW:
				return FBS::SctpAssociation::SctpState::NEW;
			case RTC::SCTP::Types::AssociationState::CONNECTING:
				return FBS::SctpAssociation::SctpState::CONNECTING;
			case RTC::SCTP::Types::AssociationState::CONNECTED:
				return FBS::SctpAssociation::SctpState::CONNECTED;
			default:
				return FBS::SctpAssociation::SctpState::CLOSED;
		}
	}

	void Transport::EmitSctpState(FBS::SctpAssociation::SctpState state) const
	{
		auto* notifier = this->shared->GetChannelNotifier();
		// The body is an offset into the notifier's own builder, so it has meaning only there and
		// has to be emitted before the builder is used for something else.
		auto body = FBS::Transport::CreateSctpStateChangeNotification(notifier->GetBufferBuilder(), state);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::TRANSPORT_SCTP_STATE_CHANGE,
		  FBS::Notification::Body::Transport_SctpStateChangeNotification,
		  body);
	}

	void Transport::SctpAssociationEnded(
	  const char* how,
	  RTC::SCTP::Types::ErrorKind errorKind,
	  std::string_view message,
	  FBS::SctpAssociation::SctpState state)
	{
		const auto kind = ErrorKindToString(errorKind);

		// An orderly end or the peer's abort is no fault of this side.
		if (errorKind == RTC::SCTP::Types::ErrorKind::SUCCESS || errorKind == RTC::SCTP::Types::ErrorKind::PEER_REPORTED)
		{
			SV_DEBUG_TAG(
			  sctp,
			  "SCTP association %s [errorKind:%.*s, message:%.*s]",
			  how,
			  static_cast<int>(kind.size()),
			  kind.data(),
			  static_cast<int>(message.size()),
			  message.data());
		}
		else
		{
			SV_WARN_TAG(
			  sctp,
			  "SCTP association %s [errorKind:%.*s, message:%.*s]",
			  how,
			  static_cast<int>(kind.size()),
			  kind.data(),
			  static_cast<int>(message.size()),
			  message.data());
		}

		// Data consumers of other types do not depend on the association and stay as they are.
		// SctpAssociationClosed() must not remove entries from this map, since the loop is still
		// walking it. The state notification follows once they have all been told.
		for (auto& [id, dataConsumer] : this->mapDataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP)
			{
				dataConsumer->SctpAssociationClosed();
			}
		}

		EmitSctpState(state);
	}

	/* RTC::DataProducer::Listener. */

	void Transport::OnDataProducerMessageReceived(
	  RTC::DataProducer* dataProducer,
	  RTC::SCTP::Message message,
	  std::vector<uint16_t>& subchannels,
	  std::optional<uint16_t> requiredSubchannel,
	  std::optional<uint16_t> ignoredSubchannel)
	{
		this->listener->OnTransportDataProducerMessageReceived(
		  this, dataProducer, std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
	}

	void Transport::OnDataProducerPaused(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerPaused(this, dataProducer);
	}

	void Transport::OnDataProducerResumed(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerResumed(this, dataProducer);
	}

	/* RTC::DataConsumer::Listener. */

	void Transport::OnDataConsumerSendMessage(
	  RTC::DataConsumer* dataConsumer, RTC::SCTP::Message message, RTC::DataConsumer::onQueuedCallback* cb)
	{
		SendMessage(dataConsumer, std::move(message), cb);
	}

	void Transport::OnDataConsumerNeedBufferedAmount(
	  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmount) const
	{
		// Only SCTP data consumers buffer, and they need the association.
		bufferedAmount = this->sctpAssociation
		                   ? static_cast<uint32_t>(this->sctpAssociation->GetStreamBufferedAmount(
		                       dataConsumer->GetSctpStreamParameters().streamId))
		                   : 0u;
	}

	void Transport::OnDataConsumerNeedBufferedAmountLowThreshold(
	  const RTC::DataConsumer* dataConsumer, uint32_t& bufferedAmountLowThreshold) const
	{
		bufferedAmountLowThreshold = this->sctpAssociation
		                               ? static_cast<uint32_t>(this->sctpAssociation->GetStreamBufferedAmountLowThreshold(
		                                   dataConsumer->GetSctpStreamParameters().streamId))
		                               : 0u;
	}

	void Transport::OnDataConsumerSetBufferedAmountLowThreshold(
	  const RTC::DataConsumer* dataConsumer, uint32_t bufferedAmountLowThreshold) const
	{
		SV_ASSERT(dataConsumer->GetType() == RTC::DataConsumer::Type::SCTP, "DataConsumer must have type SCTP");

		// Without an association the threshold is dropped and not remembered for later.
		if (this->sctpAssociation)
		{
			this->sctpAssociation->SetStreamBufferedAmountLowThreshold(
			  dataConsumer->GetSctpStreamParameters().streamId, bufferedAmountLowThreshold);
		}
	}

	void Transport::OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer)
	{
		// Removed from the transport first, reported while still alive, deleted last; the data
		// consumer must not be used after this call.
		RemoveDataConsumer(dataConsumer);

		this->listener->OnTransportDataConsumerDataProducerClosed(this, dataConsumer);

		delete dataConsumer;
	}

	/* RTC::SCTP::AssociationListenerInterface. */

	bool Transport::OnAssociationSendData(const uint8_t* data, size_t len)
	{
		// Nothing the association hands over while it is torn down leaves.
		if (this->destroying)
		{
			return false;
		}

		return SendData(data, len);
	}

	void Transport::OnAssociationConnecting()
	{
		EmitSctpState(FBS::SctpAssociation::SctpState::CONNECTING);
	}

	void Transport::OnAssociationConnected()
	{
		// The stream counts come out of the handshake, so this is the point to read them. They are
		// sent ahead of the CONNECTED state, so that whoever reacts to that state already has
		// them. The first body is emitted before the second is built, as both use the same
		// builder.
		auto* notifier = this->shared->GetChannelNotifier();
		auto& builder  = notifier->GetBufferBuilder();
		auto capabilities = FBS::SctpAssociation::CreateSctpNegotiatedCapabilities(
		  builder,
		  this->sctpAssociation->GetNegotiatedMaxOutboundStreams(),
		  this->sctpAssociation->GetNegotiatedMaxInboundStreams());
		auto body = FBS::Transport::CreateSctpNegotiatedCapabilitiesNotification(builder, capabilities);

		notifier->Emit(
		  this->id,
		  FBS::Notification::Event::TRANSPORT_SCTP_NEGOTIATED_CAPABILITIES,
		  FBS::Notification::Body::Transport_SctpNegotiatedCapabilitiesNotification,
		  body);

		EmitSctpState(FBS::SctpAssociation::SctpState::CONNECTED);
	}

	void Transport::OnAssociationFailed(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message)
	{
		SctpAssociationEnded("failed", errorKind, message, FBS::SctpAssociation::SctpState::FAILED);
	}

	void Transport::OnAssociationClosed(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message)
	{
		SctpAssociationEnded("closed", errorKind, message, FBS::SctpAssociation::SctpState::CLOSED);
	}

	void Transport::OnAssociationRestarted()
	{
		// A restart is only logged: no state notification goes out and the data consumers are not
		// told.
		SV_DEBUG_TAG(sctp, "SCTP association restarted");
	}

	void Transport::OnAssociationError(RTC::SCTP::Types::ErrorKind errorKind, std::string_view message)
	{
		// Unlike a failure or a closing, an error is only logged here; neither the notified state
		// nor the data consumers are touched.
		const auto kind = ErrorKindToString(errorKind);

		SV_WARN_TAG(
		  sctp,
		  "SCTP association error [errorKind:%.*s, message:%.*s]",
		  static_cast<int>(kind.size()),
		  kind.data(),
		  static_cast<int>(message.size()),
		  message.data());
	}

	void Transport::OnAssociationMessageReceived(RTC::SCTP::Message message)
	{
		// Read before the message is moved on, after which its fields cannot be relied on.
		const uint16_t streamId = message.GetStreamId();
		auto* dataProducer      = this->sctpListener.GetDataProducer(streamId);

		if (!dataProducer)
		{
			SV_WARN_TAG(sctp, "no suitable DataProducer for received SCTP message [streamId:%u]", streamId);

			return;
		}

		// These stay empty unless the transport is a pipe, so elsewhere the DataProducer gets the
		// message without subchannels.
		std::vector<uint16_t> subchannels;
		std::optional<uint16_t> requiredSubchannel;
		std::optional<uint16_t> ignoredSubchannel;

		// A bad message must not stop the association's work on its packet.
		try
		{
			// Across a pipe the subchannels travel at the head of the payload.
			if (IsPipe())
			{
				// Decoding sits inside the try as well, so a payload that makes it throw costs
				// only this one message.
				RTC::SubchannelsCodec::DecodeSubchannels(message, subchannels, requiredSubchannel, ignoredSubchannel);
			}

			dataProducer->ReceiveMessage(std::move(message), subchannels, requiredSubchannel, ignoredSubchannel);
		}
		catch (const std::exception& error)
		{
			SV_WARN_TAG(
			  sctp,
			  "DataProducer::ReceiveMessage() failed for received SCTP message [streamId:%u]: %s",
			  streamId,
			  error.what());
		}
	}

	void Transport::OnAssociationStreamsResetPerformed(std::span<const uint16_t> /*outboundStreamIds*/)
	{
	}

	void Transport::OnAssociationStreamsResetFailed(
	  std::span<const uint16_t> /*outboundStreamIds*/, std::string_view message)
	{
		SV_WARN_TAG(
		  sctp,
		  "SCTP association streams reset failed [message:%.*s]",
		  static_cast<int>(message.size()),
		  message.data());
	}

	void Transport::OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds)
	{
		// The peer closed data channels: the data consumers of those ids go
		// too, and their outgoing streams are reset in turn.
		if (!this->sctpAssociation->IsDataChannel())
		{
			return;
		}

		// Collected first and deleted after, so the lookups all run on unchanged maps. The ids are
		// copied because the data consumers are gone by the time the streams are reset. If ids 1,
		// 3 and 5 come in and only 1 and 5 have data consumers, those two are deleted and one
		// ResetStreams() call covers 1 and 5.
		std::vector<RTC::DataConsumer*> dataConsumers;
		std::vector<uint16_t> streamIds;

		for (const uint16_t streamId : inboundStreamIds)
		{
			auto* dataConsumer = GetSctpDataConsumerByStreamId(streamId);

			if (dataConsumer)
			{
				dataConsumers.push_back(dataConsumer);
				streamIds.push_back(streamId);
			}
		}

		for (auto* dataConsumer : dataConsumers)
		{
			// Both maps are cleaned before the listener runs, so a lookup made from there no
			// longer finds the dying data consumer. The keys are read from the object itself, so
			// this has to come before the delete.
			this->mapDataConsumers.erase(dataConsumer->GetId());
			this->mapSctpStreamIdDataConsumer.erase(dataConsumer->GetSctpStreamParameters().streamId);
			this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

			delete dataConsumer;
		}

		if (!streamIds.empty())
		{
			this->sctpAssociation->ResetStreams(streamIds);
		}
	}

	void Transport::OnAssociationStreamBufferedAmountLow(uint16_t streamId)
	{
		auto* dataConsumer = GetSctpDataConsumerByStreamId(streamId);

		// The stream may have no data consumer any more, and then there is nobody to tell.
		if (!dataConsumer)
		{
			return;
		}

		// The amount is asked for afresh, since the callback brings only the stream id.
		dataConsumer->SctpBufferedAmountLow(
		  static_cast<uint32_t>(this->sctpAssociation->GetStreamBufferedAmount(streamId)));
	}

	void Transport::OnAssociationTotalBufferedAmountLow()
	{
	}

	bool Transport::OnAssociationIsTransportReadyForSctp()
	{
		// Being connected is not enough: with no data producer and no data consumer there is
		// nothing for the association to carry. One of either kind will do.
		return IsConnected() && (!this->mapDataProducers.empty() || !this->mapDataConsumers.empty());
	}
} // namespace RTC
