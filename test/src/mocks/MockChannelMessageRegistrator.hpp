/*
 * Declares a registrator that maps ids to request and notification handlers in two separate
 * tables. RegisterHandler() fills them, the two getters look handlers up, and FillBuffer() lists
 * the registered ids.
 */
#ifndef SV_MOCKS_MOCK_CHANNEL_MESSAGE_REGISTRATOR_HPP
#define SV_MOCKS_MOCK_CHANNEL_MESSAGE_REGISTRATOR_HPP

#include "Channel/ChannelMessageRegistratorInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include <string>

namespace mocks
{
	namespace Channel
	{
		// Same tables, steps, errors and dump as the worker's registrator, so
		// that core objects run their registration code unchanged in checks.
		class MockChannelMessageRegistrator : public ::Channel::ChannelMessageRegistratorInterface
		{
		public:
			MockChannelMessageRegistrator()           = default;
			~MockChannelMessageRegistrator() override = default;

		public:
			flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> FillBuffer(
			  flatbuffers::FlatBufferBuilder& builder) override;
			void RegisterHandler(
			  const std::string& id,
			  ::Channel::ChannelSocket::RequestHandler* channelRequestHandler,
			  ::Channel::ChannelSocket::NotificationHandler* channelNotificationHandler) override;
			void UnregisterHandler(const std::string& id) override;
			::Channel::ChannelSocket::RequestHandler* GetChannelRequestHandler(
			  const std::string& id) override;
			::Channel::ChannelSocket::NotificationHandler* GetChannelNotificationHandler(
			  const std::string& id) override;

		private:
			// The pointers are not owned: nothing here deletes a handler. An owner must therefore
			// unregister its id before the handler is destroyed, or a later lookup would return a
			// dangling pointer.
			Utils::DenseHashMap<std::string, ::Channel::ChannelSocket::RequestHandler*> requestHandlers;
			Utils::DenseHashMap<std::string, ::Channel::ChannelSocket::NotificationHandler*>
			  notificationHandlers;
		};
	} // namespace Channel
} // namespace mocks

#endif
