#ifndef SV_CHANNEL_NOTIFICATION_HPP
#define SV_CHANNEL_NOTIFICATION_HPP

#include "FBS/notification_generated.h"
#include "Utils/DenseHashMap.hpp"
#include <string>

namespace Channel
{
	// Names of the events that the host may send; the worker's own events
	// have no entry.
	extern const Utils::DenseHashMap<FBS::Notification::Event, const char*> Event2String;

	// One notification of the host, alive only while its handler runs.
	class ChannelNotification
	{
	public:
		using Event = FBS::Notification::Event;

	public:
		// Throws SolvarienError for an event the host may not send.
		explicit ChannelNotification(const FBS::Notification::Notification* notification);

	public:
		Event event{ Event::WORKER_CLOSE };
		const char* eventCStr{ nullptr };
		std::string handlerId;
		// Points into the received message: valid only during the dispatch.
		const FBS::Notification::Notification* data{ nullptr };
	};
} // namespace Channel

#endif
