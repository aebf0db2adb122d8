// Keeps two maps from a handler id to a raw handler pointer, one for requests and one for
// notifications, and writes their ids into a FlatBuffer. Registration may fill either map or both
// under one id, lookups read one map each, and unregistering clears the id from both.
#define SV_CLASS "ChannelMessageRegistrator"

#include "Channel/ChannelMessageRegistrator.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"
#include <vector>

namespace Channel
{
	/* Instance methods. */

	flatbuffers::Offset<FBS::Worker::ChannelMessageHandlers> ChannelMessageRegistrator::FillBuffer(
	  flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<flatbuffers::String>> channelRequestHandlerIds;
		std::vector<flatbuffers::Offset<flatbuffers::String>> channelNotificationHandlerIds;

		channelRequestHandlerIds.reserve(this->requestHandlers.size());
		channelNotificationHandlerIds.reserve(this->notificationHandlers.size());

		// Strings are built before the table that refers to them, because FlatBuffers forbids
		// creating a string while a table is open.
		for (const auto& kv : this->requestHandlers)
		{
			channelRequestHandlerIds.push_back(builder.CreateString(kv.first));
		}

		for (const auto& kv : this->notificationHandlers)
		{
			channelNotificationHandlerIds.push_back(builder.CreateString(kv.first));
		}

		// The vectors are passed by address even when empty, so an empty map gives an empty list
		// rather than an absent field.
		return FBS::Worker::CreateChannelMessageHandlersDirect(
		  builder, &channelRequestHandlerIds, &channelNotificationHandlerIds);
	}

	void ChannelMessageRegistrator::RegisterHandler(
	  const std::string& id,
	  ChannelSocket::RequestHandler* channelRequestHandler,
	  ChannelSocket::NotificationHandler* channelNotificationHandler)
	{
		if (channelRequestHandler)
		{
			// Checked first because operator[] would silently replace the earlier handler.
			if (this->requestHandlers.find(id) != this->requestHandlers.end())
			{
				SV_THROW_ERROR("Channel request handler with ID %s already exists", id.c_str());
			}

			this->requestHandlers[id] = channelRequestHandler;
		}

		if (channelNotificationHandler)
		{
			if (
			  this->notificationHandlers.find(id) !=
			  this->notificationHandlers.end())
			{
				// All or nothing: undo the request handler added above.
				if (channelRequestHandler)
				{
					// This removes only the entry added by this call: an older one would have
					// thrown above.
					this->requestHandlers.erase(id);
				}

				SV_THROW_ERROR("Channel notification handler with ID %s already exists", id.c_str());
			}

			this->notificationHandlers[id] = channelNotificationHandler;
		}
	}

	void ChannelMessageRegistrator::UnregisterHandler(const std::string& id)
	{
		this->requestHandlers.erase(id);
		this->notificationHandlers.erase(id);
	}

	ChannelSocket::RequestHandler* ChannelMessageRegistrator::GetChannelRequestHandler(
	  const std::string& id)
	{
		// Uses find, since operator[] would insert a null entry for an unknown id.
		auto it = this->requestHandlers.find(id);

		return it != this->requestHandlers.end() ? it->second : nullptr;
	}

	ChannelSocket::NotificationHandler* ChannelMessageRegistrator::GetChannelNotificationHandler(
	  const std::string& id)
	{
		auto it = this->notificationHandlers.find(id);

		return it != this->notificationHandlers.end() ? it->second : nullptr;
	}
} // namespace Channel
