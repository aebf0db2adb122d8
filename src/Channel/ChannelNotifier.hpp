#ifndef SV_CHANNEL_NOTIFIER_HPP
#define SV_CHANNEL_NOTIFIER_HPP

#include "Channel/ChannelSocket.hpp"
#include "FBS/notification_generated.h"
#include <flatbuffers/flatbuffers.h>
#include <string>

namespace Channel
{
	// The one sender of notifications to the host.
	class ChannelNotifier
	{
	public:
		explicit ChannelNotifier(Channel::ChannelSocket* channel);

	public:
		// The builder in which an emitter builds the body of the notification
		// it is about to emit; nothing else may be built in it in between.
		flatbuffers::FlatBufferBuilder& GetBufferBuilder()
		{
			return this->bufferBuilder;
		}
		void Emit(const std::string& targetId, FBS::Notification::Event event);
		template<class Body>
		void Emit(
		  const std::string& targetId,
		  FBS::Notification::Event event,
		  FBS::Notification::Body type,
		  flatbuffers::Offset<Body>& body)
		{
			EmitImpl(targetId, event, type, body.Union());
		}

	private:
		void EmitImpl(
		  const std::string& targetId,
		  FBS::Notification::Event event,
		  FBS::Notification::Body type,
		  flatbuffers::Offset<void> body);

	private:
		// Passed by argument.
		Channel::ChannelSocket* channel{ nullptr };
		// Others.
		flatbuffers::FlatBufferBuilder bufferBuilder{ 1024 };
	};
} // namespace Channel

#endif
