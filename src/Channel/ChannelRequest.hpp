#ifndef SV_CHANNEL_REQUEST_HPP
#define SV_CHANNEL_REQUEST_HPP

#include "FBS/message_generated.h"
#include "Utils/DenseHashMap.hpp"
#include <flatbuffers/flatbuffers.h>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Channel
{
	// Forward declaration.
	class ChannelSocket;

	// Name of every request method; the wire carries only the number.
	extern const Utils::DenseHashMap<FBS::Request::Method, const char*> Method2String;

	// One request of the host, alive only while its handler runs. It is
	// answered at most once: accepted (with or without a result table) or
	// rejected with one of the three error kinds.
	class ChannelRequest
	{
	public:
		using Method = FBS::Request::Method;

	public:
		// The one builder in which handlers build their result tables and in
		// which every reply is built; empty between two replies.
		thread_local static flatbuffers::FlatBufferBuilder bufferBuilder;

	public:
		// Throws SolvarienError for an unknown method, after answering the
		// request with an "Error" response.
		ChannelRequest(Channel::ChannelSocket* channel, const FBS::Request::Request* request);

	public:
		void Accept();
		// Accepts with the result table `body`, built in bufferBuilder, as
		// member `type` of the response union.
		template<class Body>
		void Accept(FBS::Response::Body type, flatbuffers::Offset<Body>& body)
		{
			Accept(type, body.Union());
		}
		void Accept(FBS::Response::Body type, flatbuffers::Offset<void> body);
		void TypeError(const char* reason);
		void NotFoundError(const char* reason);
		void Error(const char* reason);
		void SendResponse(const flatbuffers::Offset<FBS::Response::Response>& response) const;
		void Send(const uint8_t* data, size_t len) const;

	private:
		void Reject(const char* error, const char* reason) const;

	public:
		// Passed by argument.
		Channel::ChannelSocket* channel{ nullptr };
		// Points into the received message: valid only during the dispatch.
		const FBS::Request::Request* data{ nullptr };
		// Others.
		uint32_t id{ 0u };
		Method method{ Method::WORKER_DUMP };
		const char* methodCStr{ nullptr };
		std::string handlerId;
		bool replied{ false };
	};
} // namespace Channel

#endif
