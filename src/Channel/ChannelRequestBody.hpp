#ifndef SV_CHANNEL_REQUEST_BODY_HPP
#define SV_CHANNEL_REQUEST_BODY_HPP

#include "SolvarienError.hpp"
#include <flatbuffers/flatbuffers.h>
#include <functional>
#include <string>

namespace Channel
{
	// Reads the id field of a request body, refusing (TypeError) a body that
	// is absent or of another type (null from body_as_X()) and an absent id,
	// so that no handler reads a null table. `getId` is the body's accessor
	// (a member function pointer) or any callable taking the body.
	template<typename Body, typename GetId>
	std::string ReadRequestId(const Body* body, GetId getId, const char* name, const char* method)
	{
		if (!body)
		{
			SV_THROW_TYPE_ERROR("missing or wrong request body [method:%s]", method);
		}

		const flatbuffers::String* id = std::invoke(getId, body);

		if (!id)
		{
			SV_THROW_TYPE_ERROR("missing %s [method:%s]", name, method);
		}

		return id->str();
	}
} // namespace Channel

#endif
