#define SV_CLASS "Channel::ChannelNotification"

#include "Channel/ChannelNotification.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace Channel
{
	/* Class variables. */

	// clang-format off
	const Utils::DenseHashMap<FBS::Notification::Event, const char*> Event2String =
	{
		{ FBS::Notification::Event::WORKER_CLOSE,        "worker.close"       },
		{ FBS::Notification::Event::TRANSPORT_SEND_RTCP, "transport.sendRtcp" },
		{ FBS::Notification::Event::PRODUCER_SEND,       "producer.send"      },
		{ FBS::Notification::Event::DATAPRODUCER_SEND,   "dataProducer.send"  },
	};
	// clang-format on

	/* Instance methods. */

	ChannelNotification::ChannelNotification(const FBS::Notification::Notification* notification)
	  : data(notification)
	{
		this->event = notification->event();

		auto it = Event2String.find(this->event);

		if (it == Event2String.end())
		{
			SV_THROW_ERROR("unknown event '%u'", static_cast<unsigned int>(this->event));
		}

		this->eventCStr = it->second;

		// Required by the schema, so present in every verified message; an
		// unverified table without it is refused rather than read.
		const auto* handlerIdStr = notification->handler_id();

		if (!handlerIdStr)
		{
			SV_THROW_ERROR("missing handler_id");
		}

		this->handlerId.assign(handlerIdStr->c_str(), handlerIdStr->size());
	}
} // namespace Channel
