#ifndef SV_RTC_SCTP_ASSOCIATION_LISTENER_INTERFACE_HPP
#define SV_RTC_SCTP_ASSOCIATION_LISTENER_INTERFACE_HPP

#include "RTC/SCTP/Message.hpp"
#include "RTC/SCTP/Types.hpp"
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace RTC
{
	namespace SCTP
	{
		// What an association reports to its owner. Apart from the ones that
		// return a value and the lifecycle callbacks, the association raises
		// them through a deferrer, so the owner sees them once the association
		// has finished the call that produced them.
		class AssociationListenerInterface
		{
		public:
			virtual ~AssociationListenerInterface() = default;

		public:
			virtual bool OnAssociationSendData(const uint8_t* data, size_t len)                    = 0;
			virtual void OnAssociationConnecting()                                                 = 0;
			virtual void OnAssociationConnected()                                                  = 0;
			virtual void OnAssociationFailed(Types::ErrorKind errorKind, std::string_view message) = 0;
			virtual void OnAssociationClosed(Types::ErrorKind errorKind, std::string_view message) = 0;
			virtual void OnAssociationRestarted()                                                  = 0;
			virtual void OnAssociationError(Types::ErrorKind errorKind, std::string_view message)  = 0;
			virtual void OnAssociationMessageReceived(Message message)                             = 0;
			virtual void OnAssociationStreamsResetPerformed(std::span<const uint16_t> outboundStreamIds) = 0;
			virtual void OnAssociationStreamsResetFailed(
			  std::span<const uint16_t> outboundStreamIds, std::string_view message)                  = 0;
			virtual void OnAssociationInboundStreamsReset(std::span<const uint16_t> inboundStreamIds) = 0;
			virtual void OnAssociationStreamBufferedAmountLow(uint16_t streamId)                      = 0;
			virtual void OnAssociationTotalBufferedAmountLow()                                        = 0;
			virtual bool OnAssociationIsTransportReadyForSctp()                                       = 0;
			virtual void OnAssociationLifecycleMessageFullySent(uint64_t /*lifecycleId*/)
			{
			}
			virtual void OnAssociationLifecycleMessageExpired(uint64_t /*lifecycleId*/, bool /*maybeDelivered*/)
			{
			}
			virtual void OnAssociationLifecycleMessageDelivered(uint64_t /*lifecycleId*/)
			{
			}
			virtual void OnAssociationLifecycleMessageEnd(uint64_t /*lifecycleId*/)
			{
			}
		};
	} // namespace SCTP
} // namespace RTC

#endif
