// Turns a request table received from the host into an object its handler can read and answer,
// then builds and sends that answer. The constructor copies the id, method and handler id and
// looks up the method's name. A handler may build a result table in the thread-local builder and
// pass it to Accept, while ChannelSocket::DispatchMessage maps the exceptions it catches to
// TypeError, NotFoundError or Error. Acceptances and rejections meet in SendResponse, which wraps
// the response in a message, checks its size, hands it to the channel and empties the builder. The
// replied flag guards the single answer, so a handler must not let a SolvarienError escape once it
// has accepted.
#define SV_CLASS "Channel::ChannelRequest"

#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "Logger.hpp"
#include "SolvarienError.hpp"

namespace Channel
{
	/* Class variables. */

	thread_local flatbuffers::FlatBufferBuilder ChannelRequest::bufferBuilder{ 1024 };

	// clang-format off
	const Utils::DenseHashMap<FBS::Request::Method, const char*> Method2String =
	{
		{ FBS::Request::Method::WORKER_DUMP,                                    "worker.dump"                                 },
		{ FBS::Request::Method::WORKER_GET_RESOURCE_USAGE,                      "worker.getResourceUsage"                     },
		{ FBS::Request::Method::WORKER_UPDATE_SETTINGS,                         "worker.updateSettings"                       },
		{ FBS::Request::Method::WORKER_CREATE_WEBRTCSERVER,                     "worker.createWebRtcServer"                   },
		{ FBS::Request::Method::WORKER_CREATE_ROUTER,                           "worker.createRouter"                         },
		{ FBS::Request::Method::WORKER_CLOSE_WEBRTCSERVER,                      "worker.closeWebRtcServer"                    },
		{ FBS::Request::Method::WORKER_CLOSE_ROUTER,                            "worker.closeRouter"                          },
		{ FBS::Request::Method::WEBRTCSERVER_DUMP,                              "webRtcServer.dump"                           },
		{ FBS::Request::Method::ROUTER_DUMP,                                    "router.dump"                                 },
		{ FBS::Request::Method::ROUTER_CREATE_WEBRTCTRANSPORT,                  "router.createWebRtcTransport"                },
		{ FBS::Request::Method::ROUTER_CREATE_WEBRTCTRANSPORT_WITH_SERVER,      "router.createWebRtcTransportWithServer"      },
		{ FBS::Request::Method::ROUTER_CREATE_PLAINTRANSPORT,                   "router.createPlainTransport"                 },
		{ FBS::Request::Method::ROUTER_CREATE_PIPETRANSPORT,                    "router.createPipeTransport"                  },
		{ FBS::Request::Method::ROUTER_CREATE_DIRECTTRANSPORT,                  "router.createDirectTransport"                },
		{ FBS::Request::Method::ROUTER_CLOSE_TRANSPORT,                         "router.closeTransport"                       },
		{ FBS::Request::Method::ROUTER_CREATE_ACTIVESPEAKEROBSERVER,            "router.createActiveSpeakerObserver"          },
		{ FBS::Request::Method::ROUTER_CREATE_AUDIOLEVELOBSERVER,               "router.createAudioLevelObserver"             },
		{ FBS::Request::Method::ROUTER_CLOSE_RTPOBSERVER,                       "router.closeRtpObserver"                     },
		{ FBS::Request::Method::TRANSPORT_DUMP,                                 "transport.dump"                              },
		{ FBS::Request::Method::TRANSPORT_GET_STATS,                            "transport.getStats"                          },
		{ FBS::Request::Method::TRANSPORT_CONNECT,                              "transport.connect"                           },
		{ FBS::Request::Method::TRANSPORT_SET_MAX_INCOMING_BITRATE,             "transport.setMaxIncomingBitrate"             },
		{ FBS::Request::Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE,             "transport.setMaxOutgoingBitrate"             },
		{ FBS::Request::Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE,             "transport.setMinOutgoingBitrate"             },
		{ FBS::Request::Method::TRANSPORT_RESTART_ICE,                          "transport.restartIce"                        },
		{ FBS::Request::Method::TRANSPORT_PRODUCE,                              "transport.produce"                           },
		{ FBS::Request::Method::TRANSPORT_PRODUCE_DATA,                         "transport.produceData"                       },
		{ FBS::Request::Method::TRANSPORT_CONSUME,                              "transport.consume"                           },
		{ FBS::Request::Method::TRANSPORT_CONSUME_DATA,                         "transport.consumeData"                       },
		{ FBS::Request::Method::TRANSPORT_ENABLE_TRACE_EVENT,                   "transport.enableTraceEvent"                  },
		{ FBS::Request::Method::TRANSPORT_CLOSE_PRODUCER,                       "transport.closeProducer"                     },
		{ FBS::Request::Method::TRANSPORT_CLOSE_CONSUMER,                       "transport.closeConsumer"                     },
		{ FBS::Request::Method::TRANSPORT_CLOSE_DATAPRODUCER,                   "transport.closeDataProducer"                 },
		{ FBS::Request::Method::TRANSPORT_CLOSE_DATACONSUMER,                   "transport.closeDataConsumer"                 },
		{ FBS::Request::Method::PLAINTRANSPORT_CONNECT,                         "plainTransport.connect"                      },
		{ FBS::Request::Method::PIPETRANSPORT_CONNECT,                          "pipeTransport.connect"                       },
		{ FBS::Request::Method::WEBRTCTRANSPORT_CONNECT,                        "webRtcTransport.connect"                     },
		{ FBS::Request::Method::PRODUCER_DUMP,                                  "producer.dump"                               },
		{ FBS::Request::Method::PRODUCER_GET_STATS,                             "producer.getStats"                           },
		{ FBS::Request::Method::PRODUCER_PAUSE,                                 "producer.pause"                              },
		{ FBS::Request::Method::PRODUCER_RESUME,                                "producer.resume"                             },
		{ FBS::Request::Method::PRODUCER_ENABLE_TRACE_EVENT,                    "producer.enableTraceEvent"                   },
		{ FBS::Request::Method::CONSUMER_DUMP,                                  "consumer.dump"                               },
		{ FBS::Request::Method::CONSUMER_GET_STATS,                             "consumer.getStats"                           },
		{ FBS::Request::Method::CONSUMER_PAUSE,                                 "consumer.pause"                              },
		{ FBS::Request::Method::CONSUMER_RESUME,                                "consumer.resume"                             },
		{ FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS,                  "consumer.setPreferredLayers"                 },
		{ FBS::Request::Method::CONSUMER_SET_PRIORITY,                          "consumer.setPriority"                        },
		{ FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME,                     "consumer.requestKeyFrame"                    },
		{ FBS::Request::Method::CONSUMER_ENABLE_TRACE_EVENT,                    "consumer.enableTraceEvent"                   },
		{ FBS::Request::Method::DATAPRODUCER_DUMP,                              "dataProducer.dump"                           },
		{ FBS::Request::Method::DATAPRODUCER_GET_STATS,                         "dataProducer.getStats"                       },
		{ FBS::Request::Method::DATAPRODUCER_PAUSE,                             "dataProducer.pause"                          },
		{ FBS::Request::Method::DATAPRODUCER_RESUME,                            "dataProducer.resume"                         },
		{ FBS::Request::Method::DATACONSUMER_DUMP,                              "dataConsumer.dump"                           },
		{ FBS::Request::Method::DATACONSUMER_GET_STATS,                         "dataConsumer.getStats"                       },
		{ FBS::Request::Method::DATACONSUMER_PAUSE,                             "dataConsumer.pause"                          },
		{ FBS::Request::Method::DATACONSUMER_RESUME,                            "dataConsumer.resume"                         },
		{ FBS::Request::Method::DATACONSUMER_GET_BUFFERED_AMOUNT,               "dataConsumer.getBufferedAmount"              },
		{ FBS::Request::Method::DATACONSUMER_SET_BUFFERED_AMOUNT_LOW_THRESHOLD, "dataConsumer.setBufferedAmountLowThreshold"  },
		{ FBS::Request::Method::DATACONSUMER_SEND,                              "dataConsumer.send"                           },
		{ FBS::Request::Method::DATACONSUMER_SET_SUBCHANNELS,                   "dataConsumer.setSubchannels"                 },
		{ FBS::Request::Method::DATACONSUMER_ADD_SUBCHANNEL,                    "dataConsumer.addSubchannel"                  },
		{ FBS::Request::Method::DATACONSUMER_REMOVE_SUBCHANNEL,                 "dataConsumer.removeSubchannel"               },
		{ FBS::Request::Method::RTPOBSERVER_PAUSE,                              "rtpObserver.pause"                           },
		{ FBS::Request::Method::RTPOBSERVER_RESUME,                             "rtpObserver.resume"                          },
		{ FBS::Request::Method::RTPOBSERVER_ADD_PRODUCER,                       "rtpObserver.addProducer"                     },
		{ FBS::Request::Method::RTPOBSERVER_REMOVE_PRODUCER,                    "rtpObserver.removeProducer"                  },
	};
	// clang-format on

	/* Instance methods. */

	ChannelRequest::ChannelRequest(Channel::ChannelSocket* channel, const FBS::Request::Request* request)
	  : channel(channel), data(request)
	{
		// The id has to be set before the lookup below, because an unknown method is answered from
		// inside this constructor and the host matches the response by this id.
		this->id     = request->id();
		this->method = request->method();

		// The FlatBuffers verifier checks the layout of a message, not whether an enum number is a
		// known one, so any number can arrive here. A method added to the schema also needs a row
		// in Method2String, or its requests end in the branch below.
		auto it = Method2String.find(this->method);

		if (it == Method2String.end())
		{
			// The answer must go out before the throw: in DispatchMessage the unique_ptr is still
			// null when the constructor throws, so its catch blocks have no request to answer and
			// the host would get no reply.
			Error("unknown method");

			// The enum class does not convert to an integer by itself when passed as a variadic
			// argument, hence the cast for %u.
			SV_THROW_ERROR("unknown method '%u'", static_cast<unsigned int>(this->method));
		}

		// Points to a string literal of the table, so it needs no release and outlives the
		// request. Until this line it is null, which is why SendResponse has a fallback name.
		this->methodCStr = it->second;

		// Required by the schema, so present in every verified message.
		if (const auto* handlerIdStr = request->handler_id())
		{
			// Copied with its explicit size, so an embedded NUL does not cut the id short and the
			// string does not depend on the received message, unlike data. Without a handler id
			// the string stays empty.
			this->handlerId.assign(handlerIdStr->c_str(), handlerIdStr->size());
		}
	}

	// Accepts without a result: the host learns that the request succeeded and gets no body.
	void ChannelRequest::Accept()
	{
		SV_ASSERT(!this->replied, "request already replied");

		// Set before the response is built, so a second answer attempted from here on trips the
		// assertion instead of sending another response with the same id.
		this->replied = true;

		// Nothing of a result table the handler may have begun is wanted.
		ChannelRequest::bufferBuilder.Clear();

		auto& builder = ChannelRequest::bufferBuilder;
		// Body type, body, error and reason are left at their defaults, so the response carries
		// just the id and the accepted flag.
		auto response = FBS::Response::CreateResponse(builder, this->id, true);

		SendResponse(response);
	}

	// The caller must have built body in bufferBuilder since its last Clear and finished every
	// table it opened. The type must name the table that body really is: Offset<void> has lost
	// that information and nothing here checks it.
	void ChannelRequest::Accept(FBS::Response::Body type, flatbuffers::Offset<void> body)
	{
		SV_ASSERT(!this->replied, "request already replied");

		this->replied = true;

		// No Clear here, unlike in the overload without a body: the offset is a position within
		// the bytes already in the builder, and clearing them would leave it pointing at nothing.
		auto& builder = ChannelRequest::bufferBuilder;
		auto response = FBS::Response::CreateResponse(builder, this->id, true, type, body);

		SendResponse(response);
	}

	// The three rejections differ in the error name they send, which is how the host tells them
	// apart. DispatchMessage passes the exception's what() as the reason.
	void ChannelRequest::TypeError(const char* reason)
	{
		SV_ASSERT(!this->replied, "request already replied");

		this->replied = true;

		Reject("TypeError", reason);
	}

	// Reached from DispatchMessage when a handler throws SolvarienNotFoundError.
	void ChannelRequest::NotFoundError(const char* reason)
	{
		SV_ASSERT(!this->replied, "request already replied");

		this->replied = true;

		Reject("NotFoundError", reason);
	}

	// Also called by the constructor, before methodCStr and handlerId are filled in, so this path
	// may rely on nothing but channel, id and replied.
	void ChannelRequest::Error(const char* reason)
	{
		SV_ASSERT(!this->replied, "request already replied");

		this->replied = true;

		Reject("Error", reason);
	}

	// Does not look at replied or change it: the public methods above check and set the flag
	// before they come here.
	void ChannelRequest::Reject(const char* error, const char* reason) const
	{
		auto& builder = ChannelRequest::bufferBuilder;

		// A handler that threw half-way through building its result may have
		// left a table open or stray bytes: the rejection starts afresh.
		builder.Clear();

		// Strings must be finished before the response table is started, since FlatBuffers does
		// not allow one object to be built inside another.
		auto errorOffset = builder.CreateString(error);
		// A default offset is zero, which FlatBuffers treats as an absent field. With a null
		// reason the host therefore gets a response that has no reason, rather than an empty one.
		flatbuffers::Offset<flatbuffers::String> reasonOffset;

		if (reason)
		{
			reasonOffset = builder.CreateString(reason);
		}

		// The accepted flag is false and the body is NONE with a zero offset, so a rejection
		// carries no result table.
		auto response = FBS::Response::CreateResponse(
		  builder, this->id, false, FBS::Response::Body::NONE, 0, errorOffset, reasonOffset);

		SendResponse(response);
	}

	// Expects a response just built in bufferBuilder. It does not check replied, so code that
	// calls it directly bypasses the guard against a second answer.
	void ChannelRequest::SendResponse(const flatbuffers::Offset<FBS::Response::Response>& response) const
	{
		auto& builder = ChannelRequest::bufferBuilder;
		// The host reads a Message as the root of the buffer; the union type Response tells it
		// apart from other messages such as logs.
		auto message =
		  FBS::Message::CreateMessage(builder, FBS::Message::Body::Response, response.Union());

		// Writes a 4-byte length in front of the message. GetSize() below counts those bytes too,
		// as MessageMaxLen does for outgoing buffers.
		builder.FinishSizePrefixed(message);

		// A response the channel cannot carry would be dropped and the host
		// would wait forever: it gets an error response for the request instead.
		if (builder.GetSize() > Channel::ChannelSocket::MessageMaxLen)
		{
			// MessageMaxLen is 8388608 - 4 = 8388604 bytes: a buffer of exactly that size is sent,
			// one of 8388605 is replaced. ChannelSocket::Send applies the same limit but just logs
			// and returns, so the check has to happen here, where the request id is still known.
			SV_ERROR(
			  "response too big [method:%s, size:%zu], replying with an error",
			  this->methodCStr ? this->methodCStr : "unknown",
			  static_cast<size_t>(builder.GetSize()));

			// Without this the error response would be added to the oversized bytes and the buffer
			// would remain above the limit.
			builder.Clear();

			auto errorOffset  = builder.CreateString("Error");
			auto reasonOffset = builder.CreateString("response too big");
			// Built in place because Reject would call back into this method. The host sees a
			// rejection even if the handler had accepted, and nothing here undoes what the handler
			// did.
			auto errorResponse = FBS::Response::CreateResponse(
			  builder, this->id, false, FBS::Response::Body::NONE, 0, errorOffset, reasonOffset);
			auto errorMessage =
			  FBS::Message::CreateMessage(builder, FBS::Message::Body::Response, errorResponse.Union());

			builder.FinishSizePrefixed(errorMessage);
		}

		// Sends whichever buffer is finished now, the original or its replacement. The pointer
		// refers to the builder's own memory, so it must be fetched after the last build step and
		// used before the Clear below.
		Send(builder.GetBufferPointer(), builder.GetSize());

		// The memory stays allocated for the next reply.
		builder.Clear();
	}

	// Needs a non-null channel. On a closed one ChannelSocket::Send returns without sending, and
	// the reply is dropped silently.
	void ChannelRequest::Send(const uint8_t* data, size_t len) const
	{
		// For replies the narrowing to 32 bits loses nothing, since SendResponse has already kept
		// the size within MessageMaxLen.
		this->channel->Send(data, static_cast<uint32_t>(len));
	}
} // namespace Channel
