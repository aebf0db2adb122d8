#ifndef SV_RTC_DATA_CHANNEL_PARAMETERS_HPP
#define SV_RTC_DATA_CHANNEL_PARAMETERS_HPP

#include "FBS/dataProducer_generated.h"
#include "Logger.hpp"
#include "RTC/SctpDictionaries.hpp"
#include "SolvarienError.hpp"
#include <cstddef>
#include <string>

namespace RTC
{
	// What the bodies of "transport.produceData" and "transport.consumeData"
	// say alike about the data channel.
	struct DataChannelParameters
	{
		bool direct{ false };
		// Default (stream 0, ordered, no limits) for the DIRECT type, which
		// ignores any given.
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		bool paused{ false };
	};

	// Reads either body (the two tables have these fields under the same
	// names). Throws SolvarienTypeError, with the including class as label,
	// on a missing body, an unknown type, or missing or invalid stream
	// parameters of the SCTP type.
	template<typename Request>
	DataChannelParameters ReadDataChannelParameters(const Request* data)
	{
		DataChannelParameters parameters;

		if (!data)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body");
		}

		switch (data->type())
		{
			case FBS::DataProducer::Type::SCTP:
			{
				if (!data->sctp_stream_parameters())
				{
					SV_THROW_TYPE_ERROR("missing sctpStreamParameters");
				}

				parameters.sctpStreamParameters = RTC::SctpStreamParameters(data->sctp_stream_parameters());

				break;
			}

			case FBS::DataProducer::Type::DIRECT:
			{
				parameters.direct = true;

				break;
			}

			default:
			{
				SV_THROW_TYPE_ERROR("invalid type");
			}
		}

		if (data->label())
		{
			parameters.label = data->label()->str();
		}

		if (data->protocol())
		{
			parameters.protocol = data->protocol()->str();
		}

		parameters.paused = data->paused();

		return parameters;
	}

	// The payload of a message the host sends ("dataProducer.send" or
	// "dataConsumer.send"): the body must be there with its data, within the
	// size limit, else SolvarienTypeError (`missingBodyText` for the body).
	template<typename Body>
	const flatbuffers::Vector<uint8_t>* GetHostMessageData(
	  const Body* body, const char* missingBodyText, size_t maxMessageSize)
	{
		if (!body)
		{
			SV_THROW_TYPE_ERROR("%s", missingBodyText);
		}
		else if (!body->data())
		{
			SV_THROW_TYPE_ERROR("missing data");
		}

		const size_t len = body->data()->size();

		if (len > maxMessageSize)
		{
			SV_THROW_TYPE_ERROR(
			  "given message exceeds maxMessageSize value [maxMessageSize:%zu, len:%zu]", maxMessageSize, len);
		}

		return body->data();
	}
} // namespace RTC

#endif
