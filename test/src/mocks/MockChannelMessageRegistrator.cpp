// Throw lines carry the worker registrator's class label.
#define SV_CLASS "ChannelMessageRegistrator"

#include "mocks/MockChannelMessageRegistrator.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <vector>

namespace mocks
{
	namespace Channel
	{
		// Writes the ids of both tables into the builder, without the handlers. The strings must
		// be finished before the table that refers to them is begun, because FlatBuffers does not
		// allow nested building.
		flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> MockChannelMessageRegistrator::FillBuffer(
		  flatbuffers::FlatBufferBuilder& builder)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> channelRequestHandlerIds;
			std::vector<flatbuffers::Offset<flatbuffers::String>> channelNotificationHandlerIds;

			for (const auto& kv : this->requestHandlers)
			{
				channelRequestHandlerIds.push_back(builder.CreateString(kv.first));
			}

			for (const auto& kv : this->notificationHandlers)
			{
				channelNotificationHandlerIds.push_back(builder.CreateString(kv.first));
			}

			return FBS::Worker::CreateChannelMessageHandlersDirect(
			  builder, &channelRequestHandlerIds, &channelNotificationHandlerIds);
		}

		// Either handler may be null and is then skipped, so an id can be present in one table
		// only.
		void MockChannelMessageRegistrator::RegisterHandler(
		  const std::string& id,
		  ::Channel::ChannelSocket::RequestHandler* channelRequestHandler,
		  ::Channel::ChannelSocket::NotificationHandler* channelNotificationHandler)
		{
			if (channelRequestHandler)
			{
				// Checked before anything is stored, so a duplicate request handler leaves both
				// tables as they were.
				if (this->requestHandlers.find(id) != this->requestHandlers.end())
				{
					SV_THROW_ERROR("Channel request handler with ID %s already exists", id.c_str());
				}

				this->requestHandlers[id] = channelRequestHandler;
			}

			if (channelNotificationHandler)
			{
				if (this->notificationHandlers.find(id) != this->notificationHandlers.end())
				{
					// Undoes the insertion made above, so that a failed call registers nothing.
					// The erased entry is surely this call's own, because an earlier one would
					// have thrown already.
					if (channelRequestHandler)
					{
						this->requestHandlers.erase(id);
					}

					SV_THROW_ERROR("Channel notification handler with ID %s already exists", id.c_str());
				}

				this->notificationHandlers[id] = channelNotificationHandler;
			}
		}

		void MockChannelMessageRegistrator::UnregisterHandler(const std::string& id)
		{
			// Both tables are tried, since the id may have been registered in just one.
			this->requestHandlers.erase(id);
			this->notificationHandlers.erase(id);
		}

		::Channel::ChannelSocket::RequestHandler* MockChannelMessageRegistrator::GetChannelRequestHandler(
		  const std::string& id)
		{
			// Uses find() because operator[] would add an entry for an unknown id, which would
			// then block a later registration.
			auto it = this->requestHandlers.find(id);

			return it != this->requestHandlers.end() ? it->second : nullptr;
		}

		::Channel::ChannelSocket::NotificationHandler* MockChannelMessageRegistrator::
		  GetChannelNotificationHandler(const std::string& id)
		{
			auto it = this->notificationHandlers.find(id);

			return it != this->notificationHandlers.end() ? it->second : nullptr;
		}
	} // namespace Channel
} // namespace mocks
