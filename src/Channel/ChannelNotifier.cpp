#define SV_CLASS "Channel::ChannelNotifier"

#include "Channel/ChannelNotifier.hpp"
#include "FBS/message_generated.h"
#include "Logger.hpp"

namespace Channel
{
	/* Instance methods. */

	ChannelNotifier::ChannelNotifier(Channel::ChannelSocket* channel) : channel(channel)
	{
	}

	void ChannelNotifier::Emit(const std::string& targetId, FBS::Notification::Event event)
	{
		EmitImpl(targetId, event, FBS::Notification::Body::NONE, 0);
	}

	void ChannelNotifier::EmitImpl(
	  const std::string& targetId,
	  FBS::Notification::Event event,
	  FBS::Notification::Body type,
	  flatbuffers::Offset<void> body)
	{
		auto& builder = this->bufferBuilder;
		// Up to the first NUL, not shared with earlier strings.
		auto handlerId = builder.CreateString(targetId.c_str());
		auto notification =
		  FBS::Notification::CreateNotification(builder, handlerId, event, type, body);
		auto message =
		  FBS::Message::CreateMessage(builder, FBS::Message::Body::Notification, notification.Union());

		builder.FinishSizePrefixed(message);

		this->channel->Send(builder.GetBufferPointer(), builder.GetSize());

		// The memory stays allocated for the next notification.
		builder.Clear();
	}
} // namespace Channel
