/*
 * Builds the requests that set up a media path in a worker, in the order in which they depend on
 * each other: a router, transports in it, then a producer and its consumer on those transports.
 * The caller chooses the ids, and they link the steps, since the id given to one request is the
 * handler id of a later one. Each function passes the host a method, a handler id, a body type and
 * a lambda that writes the body. Host can be any type with a matching Request() member.
 */
#ifndef SV_TEST_WORKER_HOST_REQUESTS_HPP
#define SV_TEST_WORKER_HOST_REQUESTS_HPP

// Requests a host sends to a whole worker (through workerTest::ProcessHost or
// workerTest::ThreadHost), written with the project's schema: a router, plain
// transports, a producer and a consumer. Each returns the response (null
// when none came).

#include "RTC/RouterRequestBodies.hpp"
#include "RTC/TestProducerConsumerHelpers.hpp"
#include "FBS/message_generated.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace workerTest
{
	template<typename Host>
	const FBS::Response::Response* CreateRouter(Host& host, const std::string& routerId)
	{
		// The body type and the table that the lambda returns must belong together: Union() drops
		// the table's type, so the compiler can't notice a mismatch. The lambda captures by
		// reference, so the host has to call it before Request() returns.
		return host.Request(
		  FBS::Request::Method::WORKER_CREATE_ROUTER,
		  "",
		  FBS::Request::Body::Worker_CreateRouterRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return FBS::Worker::CreateCreateRouterRequestDirect(builder, routerId.c_str()).Union(); });
	}

	template<typename Host>
	const FBS::Response::Response* CreatePlain(
	  Host& host, const std::string& routerId, const std::string& id, bool comedia = false, bool rtcpMux = true)
	{
		// The request is addressed to the router, and the new transport's own id travels in the
		// body.
		return host.Request(
		  FBS::Request::Method::ROUTER_CREATE_PLAINTRANSPORT,
		  routerId,
		  FBS::Request::Body::Router_CreatePlainTransportRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  { return routerTest::PlainRequest(builder, id, comedia, rtcpMux); });
	}

	template<typename Host>
	const FBS::Response::Response* ConnectPlain(
	  Host& host, const std::string& id, uint16_t port, std::optional<uint16_t> rtcpPort = std::nullopt)
	{
		// From here on the transport is the handler. The remote address is fixed to loopback, so
		// the peer has to be a socket on the same machine.
		return host.Request(
		  FBS::Request::Method::PLAINTRANSPORT_CONNECT,
		  id,
		  FBS::Request::Body::PlainTransport_ConnectRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // Without an rtcpPort the field is left out and not written as 0, so the receiver
			  // can tell the two apart.
			  return FBS::PlainTransport::CreateConnectRequestDirect(
			           builder,
			           "127.0.0.1",
			           port,
			           rtcpPort ? flatbuffers::Optional<uint16_t>(*rtcpPort) : flatbuffers::nullopt)
			    .Union();
		  });
	}

	// A producer of one stream `ssrc` mapped to `mappedSsrc`, its first
	// codec's payload type mapped to `mappedPayloadType`.
	template<typename Host>
	const FBS::Response::Response* Produce(
	  Host& host,
	  const std::string& transportId,
	  const std::string& producerId,
	  FBS::RtpParameters::MediaKind kind,
	  const prodconsTest::RtpParametersSpec& rtpParameters,
	  uint8_t mappedPayloadType,
	  uint32_t mappedSsrc)
	{
		return host.Request(
		  FBS::Request::Method::TRANSPORT_PRODUCE,
		  transportId,
		  FBS::Request::Body::Transport_ProduceRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  // FlatBuffers can't start a table, vector or string while another table is being
			  // built. So the parts are finished from the inside out: parameters, codec and
			  // encoding mappings, the mapping that holds them, and the request last.
			  const auto parameters = prodconsTest::WriteRtpParameters(builder, rtpParameters);
			  // Only the first codec gets a mapping, whatever else the parameters list. at(0)
			  // throws when there is no codec, and the same goes for the encodings below.
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::CodecMapping>> codecs{ FBS::RtpParameters::CreateCodecMapping(
				  builder, rtpParameters.codecs.at(0).payloadType, mappedPayloadType) };
			  // The null arguments leave their fields out of the table. The stream is matched by
			  // its ssrc alone.
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::EncodingMapping>> encodings{
				  FBS::RtpParameters::CreateEncodingMappingDirect(
				    builder, nullptr, rtpParameters.encodings.at(0).ssrc, nullptr, mappedSsrc)
			  };
			  // The vectors are copied into the builder here, so they need to live only until this
			  // call returns.
			  const auto mapping = FBS::RtpParameters::CreateRtpMappingDirect(builder, &codecs, &encodings);

			  return FBS::Transport::CreateProduceRequestDirect(builder, producerId.c_str(), kind, parameters, mapping)
			    .Union();
		  });
	}

	// A simple consumer of the producer's stream `mappedSsrc`.
	template<typename Host>
	const FBS::Response::Response* Consume(
	  Host& host,
	  const std::string& transportId,
	  const std::string& consumerId,
	  const std::string& producerId,
	  FBS::RtpParameters::MediaKind kind,
	  const prodconsTest::RtpParametersSpec& rtpParameters,
	  uint32_t mappedSsrc)
	{
		return host.Request(
		  FBS::Request::Method::TRANSPORT_CONSUME,
		  transportId,
		  FBS::Request::Body::Transport_ConsumeRequest,
		  [&](flatbuffers::FlatBufferBuilder& builder)
		  {
			  const auto parameters = prodconsTest::WriteRtpParameters(builder, rtpParameters);
			  // Describes the producer's side and so carries mappedSsrc, which must be the value
			  // given to Produce() for this producer. The ssrc within rtpParameters is a separate
			  // one and may differ.
			  std::vector<flatbuffers::Offset<FBS::RtpParameters::RtpEncodingParameters>> consumable{
				  prodconsTest::WriteEncoding(builder, { mappedSsrc })
			  };

			  // The type is fixed to SIMPLE, which goes with the single consumable encoding above.
			  return FBS::Transport::CreateConsumeRequestDirect(
			           builder,
			           consumerId.c_str(),
			           producerId.c_str(),
			           kind,
			           parameters,
			           FBS::RtpParameters::Type::SIMPLE,
			           &consumable)
			    .Union();
		  });
	}

	// Opus of one stream with the audio level extension.
	inline prodconsTest::RtpParametersSpec Opus(uint32_t ssrc, uint8_t payloadType = 100u)
	{
		// The result fits both Produce() and Consume(), as it has the one codec and the one
		// encoding that Produce() reads with at(0).
		prodconsTest::RtpParametersSpec parameters;

		// Opus uses an RTP clock of 48000 Hz whatever the sampling rate of the audio.
		parameters.codecs    = { prodconsTest::CodecSpec{ "audio/opus", payloadType, 48000u } };
		parameters.encodings = { prodconsTest::EncodingSpec{ ssrc } };
		// The id is the constant shared with routerTest, so packets written with that constant
		// match these parameters.
		parameters.headerExtensions = {
			{ FBS::RtpParameters::RtpHeaderExtensionUri::SsrcAudioLevel, routerTest::AudioLevelId }
		};

		return parameters;
	}
} // namespace workerTest

#endif
