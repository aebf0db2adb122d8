// Applies a settings update received over the channel to the configuration of the thread that
// handles it. Both fields are optional, and the request is accepted once the new values are in
// place.
#define SV_CLASS "Settings"

#include "Channel/ChannelRequest.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include <string>
#include <vector>

void Settings::HandleRequest(Channel::ChannelRequest* request)
{
	switch (request->method)
	{
		case Channel::ChannelRequest::Method::WORKER_UPDATE_SETTINGS:
		{
			const auto* body = request->data->body_as_Worker_UpdateSettingsRequest();

			// Without its settings table the request says nothing to apply.
			if (!body)
			{
				SV_THROW_TYPE_ERROR("missing UpdateSettingsRequest body");
			}

			if (const auto* logLevel = body->logLevel())
			{
				// A mutable copy, because SetLogLevel lower-cases its argument in place.
				std::string level(logLevel->c_str(), logLevel->size());

				// Throws for an unknown level, before anything is applied.
				Settings::SetLogLevel(level);
			}

			// An absent list keeps the current tags, whereas a present but empty one replaces
			// them.
			if (const auto* logTags = body->logTags())
			{
				std::vector<std::string> tags;

				tags.reserve(logTags->size());

				for (const auto* tag : *logTags)
				{
					tags.emplace_back(tag->c_str(), tag->size());
				}

				Settings::SetLogTags(tags);
			}

			Settings::PrintConfiguration();

			// Reached only if nothing above threw.
			request->Accept();

			break;
		}

		default:
		{
			SV_THROW_ERROR("unknown method '%s'", request->methodCStr);
		}
	}
}
