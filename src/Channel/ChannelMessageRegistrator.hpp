/*
 * Declares the registry that maps handler ids to request and notification handlers. The two maps
 * are independent, so an id may be in one, both or neither. They hold plain pointers, and
 * destroying the registry deletes no handler.
 */
#ifndef SV_CHANNEL_MESSAGE_REGISTRATOR_HPP
#define SV_CHANNEL_MESSAGE_REGISTRATOR_HPP

#include "Channel/ChannelMessageRegistratorInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <string>

namespace Channel
{
	class ChannelMessageRegistrator : public ChannelMessageRegistratorInterface
	{
	public:
		ChannelMessageRegistrator()           = default;
		~ChannelMessageRegistrator() override = default;

	public:
		flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder) override;
		void RegisterHandler(
		  const std::string& id,
		  ChannelSocket::RequestHandler* channelRequestHandler,
		  ChannelSocket::NotificationHandler* channelNotificationHandler) override;
		void UnregisterHandler(const std::string& id) override;
		ChannelSocket::RequestHandler* GetChannelRequestHandler(const std::string& id) override;
		ChannelSocket::NotificationHandler* GetChannelNotificationHandler(
		  const std::string& id) override;

	private:
		// Dense maps: the dump lists the ids in their entry order.
		Utils::DenseHashMap<std::string, ChannelSocket::RequestHandler*> requestHandlers;
		// Separate from the request map, so the same id can be registered here later by a second
		// call that passes a null request handler.
		Utils::DenseHashMap<std::string, ChannelSocket::NotificationHandler*>
		  notificationHandlers;
	};
} // namespace Channel

#endif
