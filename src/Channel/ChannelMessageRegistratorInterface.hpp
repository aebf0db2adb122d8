#ifndef SV_CHANNEL_MESSAGE_REGISTRATOR_INTERFACE_HPP
#define SV_CHANNEL_MESSAGE_REGISTRATOR_INTERFACE_HPP

#include "Channel/ChannelSocket.hpp"
#include "FBS/worker_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace Channel
{
	// Registry through which requests and notifications reach the component
	// registered under their handler id. It stores the handlers without
	// owning them: every registrant unregisters before it goes away.
	class ChannelMessageRegistratorInterface
	{
	public:
		virtual ~ChannelMessageRegistratorInterface() = default;

	public:
		virtual flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) = 0;
		// Either handler may be null. Throws SolvarienError when a given
		// handler's id is taken, leaving the registry as it was.
		virtual void RegisterHandler(
		  const std::string& id,
		  ChannelSocket::RequestHandler* channelRequestHandler,
		  ChannelSocket::NotificationHandler* channelNotificationHandler) = 0;
		virtual void UnregisterHandler(const std::string& id)                                   = 0;
		virtual ChannelSocket::RequestHandler* GetChannelRequestHandler(const std::string& id) = 0;
		virtual ChannelSocket::NotificationHandler* GetChannelNotificationHandler(
		  const std::string& id) = 0;
	};
} // namespace Channel

#endif
