#ifndef SV_RTC_SCTP_ASSOCIATION_INTERFACE_HPP
#define SV_RTC_SCTP_ASSOCIATION_INTERFACE_HPP

#include "FBS/sctpParameters_generated.h"
#include "RTC/SCTP/AssociationMetrics.hpp"
#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/SctpOptions.hpp"
#include "RTC/SCTP/Types.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace RTC
{
	namespace SCTP
	{
		// What the owner (the transport) may ask of its association.
		class AssociationInterface
		{
		public:
			virtual ~AssociationInterface() = default;

		public:
			virtual void Dump(int indentation = 0) const = 0;
			virtual flatbuffers::Offset<FBS::SctpParameters::SctpParameters> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) const                                 = 0;
			virtual Types::AssociationState GetAssociationState() const                       = 0;
			virtual void MayConnect()                                                         = 0;
			virtual void Connect()                                                            = 0;
			virtual void Shutdown()                                                           = 0;
			virtual void Close()                                                              = 0;
			virtual std::optional<AssociationMetrics> MakeMetrics() const                     = 0;
			virtual uint16_t GetStreamPriority(uint16_t streamId) const                       = 0;
			virtual void SetStreamPriority(uint16_t streamId, uint16_t priority)              = 0;
			virtual void SetMaxSendMessageSize(size_t maxSendMessageSize)                     = 0;
			virtual size_t GetTotalBufferedAmount() const                                     = 0;
			virtual size_t GetStreamBufferedAmount(uint16_t streamId) const                   = 0;
			virtual size_t GetStreamBufferedAmountLowThreshold(uint16_t streamId) const       = 0;
			virtual void SetStreamBufferedAmountLowThreshold(uint16_t streamId, size_t bytes) = 0;
			virtual Types::ResetStreamsStatus ResetStreams(std::span<const uint16_t> streamIds) = 0;
			virtual Types::SendMessageStatus SendMessage(Message message, const SendMessageOptions& options) = 0;
			virtual std::vector<Types::SendMessageStatus> SendManyMessages(
			  std::span<Message> messages, const SendMessageOptions& options) = 0;
			virtual void ReceiveSctpData(const uint8_t* data, size_t len)      = 0;
			// Whether a received packet would be taken up, without handling it:
			// an INIT that would be answered, or a packet carrying this end's
			// own verification tag. Whoever decides from the first packet where
			// the peer is asks this before trusting its source.
			virtual bool AcceptsPacket(const uint8_t* data, size_t len) const = 0;
			virtual uint16_t GetNegotiatedMaxOutboundStreams() const           = 0;
			virtual uint16_t GetNegotiatedMaxInboundStreams() const            = 0;
			virtual bool IsDataChannel() const                                 = 0;
		};
	} // namespace SCTP
} // namespace RTC

#endif
