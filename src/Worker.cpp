// Runs a worker from within its constructor, which enters the event loop; requests, notifications
// and the end of the channel then arrive as callbacks. The worker's own requests create, delete or
// list entries of two tables keyed by id, which own the objects they point to, and other messages
// are passed on through the shared registrator. Failures are thrown, so a create or close request
// is accepted only once its step has succeeded. The closing callbacks and the destructor meet in
// Close(), which does its work once.
#define SV_CLASS "Worker"

#include "Worker.hpp"
#include "Channel/ChannelRequestBody.hpp"
#include "DepLibUV.hpp"
#include "Logger.hpp"
#include "Settings.hpp"
#include "SolvarienError.hpp"
#include <csignal>
#include <uv.h>
#include <vector>

namespace
{
	// Whole milliseconds, with the rest cut off: 2 s and 345678 us give 2345.
	uint64_t TimevalMs(const uv_timeval_t& tv)
	{
		return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
	}
} // namespace

Worker::Worker(Channel::ChannelSocket* channel, SharedInterface* shared)
  : channel(channel), shared(shared)
{
	// Has to come before RunLoop(): that call returns only when the loop is over, so anything set
	// after it would be too late for the callbacks.
	this->channel->SetListener(this);

	// No signal is watched: the host ends the worker through the channel.
	this->signalHandle = new SignalHandle(this);

	this->shared->GetChannelNotifier()->Emit(
	  std::to_string(Logger::Pid), FBS::Notification::Event::WORKER_RUNNING);

	// The callbacks run while this constructor is still active, so each member they use must be
	// set by now.
	DepLibUV::RunLoop();
}

Worker::~Worker()
{
	// Covers a loop that ended without any callback having closed the worker.
	if (!this->closed)
	{
		Close();
	}
}

// Tears down in a fixed order: signal handle, routers, WebRTC servers, channel. The channel goes
// last, so it has not been closed from here while the routers and servers are destroyed. It is
// closed but not deleted, since the worker did not allocate it.
void Worker::Close()
{
	if (this->closed)
	{
		return;
	}

	// Set before the teardown, so that a callback reaching Close() while objects are being
	// destroyed returns at once instead of deleting them twice.
	this->closed = true;

	SV_DEBUG_TAG(info, "closing Worker");

	delete this->signalHandle;
	this->signalHandle = nullptr;

	// Until clear() the table still holds pointers to routers already deleted, so nothing run by a
	// router's destruction may look up a router here or change this table.
	for (auto& kv : this->mapRouters)
	{
		delete kv.second;
	}

	this->mapRouters.clear();

	// After the routers: a server's destruction would otherwise make every
	// router close the transports on it one by one.
	for (auto& kv : this->mapWebRtcServers)
	{
		delete kv.second;
	}

	this->mapWebRtcServers.clear();

	this->channel->Close();
}

// The id strings are written before the response table is started, because FlatBuffers does not
// allow a string to be created while a table is being built.
flatbuffers::Offset<FBS::Worker::DumpResponse> Worker::FillBuffer(
  flatbuffers::FlatBufferBuilder& builder) const
{
	std::vector<flatbuffers::Offset<flatbuffers::String>> webRtcServerIds;
	std::vector<flatbuffers::Offset<flatbuffers::String>> routerIds;

	webRtcServerIds.reserve(this->mapWebRtcServers.size());

	for (const auto& kv : this->mapWebRtcServers)
	{
		webRtcServerIds.push_back(builder.CreateString(kv.first));
	}

	routerIds.reserve(this->mapRouters.size());

	for (const auto& kv : this->mapRouters)
	{
		routerIds.push_back(builder.CreateString(kv.first));
	}

	auto channelMessageHandlers = this->shared->GetChannelMessageRegistrator()->FillBuffer(builder);

	return FBS::Worker::CreateDumpResponseDirect(
	  builder, static_cast<uint32_t>(Logger::Pid), &webRtcServerIds, &routerIds, channelMessageHandlers);
}

// uv_getrusage() reports on the whole process, not on the calling thread, so workers sharing a
// process would each report the same totals. A failure throws before anything is added to the
// builder.
flatbuffers::Offset<FBS::Worker::ResourceUsageResponse> Worker::FillBufferResourceUsage(
  flatbuffers::FlatBufferBuilder& builder) const
{
	uv_rusage_t uvRusage{};

	const int err = uv_getrusage(std::addressof(uvRusage));

	if (err != 0)
	{
		SV_THROW_ERROR("uv_getrusage() failed: %s", uv_strerror(err));
	}

	return FBS::Worker::CreateResourceUsageResponse(
	  builder,
	  TimevalMs(uvRusage.ru_utime),
	  TimevalMs(uvRusage.ru_stime),
	  uvRusage.ru_maxrss,
	  uvRusage.ru_ixrss,
	  uvRusage.ru_idrss,
	  uvRusage.ru_isrss,
	  uvRusage.ru_minflt,
	  uvRusage.ru_majflt,
	  uvRusage.ru_nswap,
	  uvRusage.ru_inblock,
	  uvRusage.ru_oublock,
	  uvRusage.ru_msgsnd,
	  uvRusage.ru_msgrcv,
	  uvRusage.ru_nsignals,
	  uvRusage.ru_nvcsw,
	  uvRusage.ru_nivcsw);
}

// Guards the later insertion: assigning to an id already in the table would replace the pointer
// and leak the router behind it.
void Worker::CheckNoRouter(const std::string& routerId, const char* method) const
{
	if (this->mapRouters.find(routerId) != this->mapRouters.end())
	{
		SV_THROW_ERROR("a Router with same routerId already exists [method:%s]", method);
	}
}

// Never returns the result of a failed search: an unknown id throws a not-found error. The table
// keeps ownership, so the pointer is good only until that router is closed.
RTC::Router* Worker::AssertAndGetRouterById(const std::string& routerId, const char* method) const
{
	auto it = this->mapRouters.find(routerId);

	if (it == this->mapRouters.end())
	{
		SV_THROW_NOT_FOUND_ERROR("Router not found [method:%s]", method);
	}

	return it->second;
}

// Protects the server table in the same way as CheckNoRouter() does the router table.
void Worker::CheckNoWebRtcServer(const std::string& webRtcServerId, const char* method) const
{
	if (this->mapWebRtcServers.find(webRtcServerId) != this->mapWebRtcServers.end())
	{
		SV_THROW_ERROR("a WebRtcServer with same webRtcServerId already exists [method:%s]", method);
	}
}

// Throws for an unknown id, unlike OnRouterNeedWebRtcServer(), which answers the same search with
// null.
RTC::WebRtcServer* Worker::AssertAndGetWebRtcServerById(
  const std::string& webRtcServerId, const char* method) const
{
	auto it = this->mapWebRtcServers.find(webRtcServerId);

	if (it == this->mapWebRtcServers.end())
	{
		SV_THROW_NOT_FOUND_ERROR("WebRtcServer not found [method:%s]", method);
	}

	return it->second;
}

// An unknown id is no error at this point: the router gets null and has to check for it.
RTC::WebRtcServer* Worker::OnRouterNeedWebRtcServer(
  const RTC::Router* /*router*/, const std::string& webRtcServerId)
{
	auto it = this->mapWebRtcServers.find(webRtcServerId);

	return it != this->mapWebRtcServers.end() ? it->second : nullptr;
}

void Worker::HandleRequest(Channel::ChannelRequest* request)
{
	using Method = Channel::ChannelRequest::Method;

	switch (request->method)
	{
		case Method::WORKER_DUMP:
		{
			// An offset has meaning only within the builder that made it, so the body is built in
			// the request's own builder.
			auto dumpOffset = FillBuffer(Channel::ChannelRequest::bufferBuilder);

			request->Accept(FBS::Response::Body::Worker_DumpResponse, dumpOffset);

			break;
		}

		case Method::WORKER_GET_RESOURCE_USAGE:
		{
			auto usageOffset = FillBufferResourceUsage(Channel::ChannelRequest::bufferBuilder);

			request->Accept(FBS::Response::Body::Worker_ResourceUsageResponse, usageOffset);

			break;
		}

		case Method::WORKER_UPDATE_SETTINGS:
		{
			// No Accept() follows here: the request is handed over whole, and its answer with it.
			Settings::HandleRequest(request);

			break;
		}

		case Method::WORKER_CREATE_WEBRTCSERVER:
		{
			const auto webRtcServerId = CreateWebRtcServer(request);

			SV_DEBUG_TAG(info, "WebRtcServer created [webRtcServerId:%s]", webRtcServerId.c_str());

			// Reached only if the creation did not throw, so a failed request is not reported as
			// accepted.
			request->Accept();

			break;
		}

		case Method::WORKER_CLOSE_WEBRTCSERVER:
		{
			const auto webRtcServerId = CloseWebRtcServer(request);

			SV_DEBUG_TAG(info, "WebRtcServer closed [webRtcServerId:%s]", webRtcServerId.c_str());

			request->Accept();

			break;
		}

		case Method::WORKER_CREATE_ROUTER:
		{
			const auto routerId = CreateRouter(request);

			SV_DEBUG_TAG(info, "Router created [routerId:%s]", routerId.c_str());

			request->Accept();

			break;
		}

		case Method::WORKER_CLOSE_ROUTER:
		{
			const auto routerId = CloseRouter(request);

			SV_DEBUG_TAG(info, "Router closed [routerId:%s]", routerId.c_str());

			request->Accept();

			break;
		}

		default:
		{
			// Takes any method not listed above, and finds its receiver by handler id instead of
			// by method.
			PassRequestToHandler(request);

			break;
		}
	}
}

std::string Worker::CreateWebRtcServer(Channel::ChannelRequest* request)
{
	const auto* body          = request->data->body_as_Worker_CreateWebRtcServerRequest();
	const auto webRtcServerId = Channel::ReadRequestId(
	  body, [](const auto* body) { return body->webRtcServerId(); }, "webRtcServerId", request->methodCStr);

	// Checked before the constructor runs, so that a duplicate id does not cause a second server
	// to be built.
	CheckNoWebRtcServer(webRtcServerId, request->methodCStr);

	// A throwing constructor leaves both tables as they were.
	auto* webRtcServer = new RTC::WebRtcServer(this->shared, webRtcServerId, body->listenInfos());

	this->mapWebRtcServers[webRtcServerId] = webRtcServer;

	return webRtcServerId;
}

std::string Worker::CloseWebRtcServer(Channel::ChannelRequest* request)
{
	const auto webRtcServerId = Channel::ReadRequestId(
	  request->data->body_as_Worker_CloseWebRtcServerRequest(),
	  [](const auto* body) { return body->webRtcServerId(); },
	  "webRtcServerId",
	  request->methodCStr);

	auto* webRtcServer = AssertAndGetWebRtcServerById(webRtcServerId, request->methodCStr);

	// Taken out of the table before the deletion, so that a router asking for this id meanwhile
	// gets null and not a server being destroyed.
	this->mapWebRtcServers.erase(webRtcServerId);

	// Its transports are closed by their routers as it goes.
	delete webRtcServer;

	return webRtcServerId;
}

std::string Worker::CreateRouter(Channel::ChannelRequest* request)
{
	const auto routerId = Channel::ReadRequestId(
	  request->data->body_as_Worker_CreateRouterRequest(),
	  [](const auto* body) { return body->routerId(); },
	  "routerId",
	  request->methodCStr);

	CheckNoRouter(routerId, request->methodCStr);

	// A throwing constructor (an id taken by another handler of the
	// channel) leaves the table as it was.
	auto* router = new RTC::Router(this->shared, routerId, this);

	// The table takes ownership here; from now on CloseRouter() or Close() deletes the router.
	this->mapRouters[routerId] = router;

	return routerId;
}

std::string Worker::CloseRouter(Channel::ChannelRequest* request)
{
	const auto routerId = Channel::ReadRequestId(
	  request->data->body_as_Worker_CloseRouterRequest(),
	  [](const auto* body) { return body->routerId(); },
	  "routerId",
	  request->methodCStr);

	auto* router = AssertAndGetRouterById(routerId, request->methodCStr);

	// Erased first, as in CloseWebRtcServer(), so that the table never offers a router that is
	// being destroyed.
	this->mapRouters.erase(routerId);

	delete router;

	return routerId;
}

void Worker::PassRequestToHandler(Channel::ChannelRequest* request)
{
	auto* handler = this->shared->GetChannelMessageRegistrator()->GetChannelRequestHandler(request->handlerId);

	if (!handler)
	{
		SV_THROW_NOT_FOUND_ERROR(
		  "Channel request handler with ID %s not found [method:%s]",
		  request->handlerId.c_str(),
		  request->methodCStr);
	}

	handler->HandleRequest(request);
}

// Close() calls the channel's own Close() in turn, even though the channel has just reported its
// end. If the worker closed first, the closed flag makes this a no-op.
void Worker::OnChannelClosed(Channel::ChannelSocket* /*channel*/)
{
	SV_DEBUG_TAG(info, "Channel closed");

	Close();
}

void Worker::HandleNotification(Channel::ChannelNotification* notification)
{
	// Handled before the lookup because it is meant for the worker itself, whatever handler id it
	// carries.
	if (notification->event == FBS::Notification::Event::WORKER_CLOSE)
	{
		Close();

		return;
	}

	auto* handler =
	  this->shared->GetChannelMessageRegistrator()->GetChannelNotificationHandler(notification->handlerId);

	if (!handler)
	{
		SV_THROW_NOT_FOUND_ERROR(
		  "Channel notification handler with ID %s not found", notification->handlerId.c_str());
	}

	handler->HandleNotification(notification);
}

void Worker::OnSignal(SignalHandle* /*signalHandle*/, int signum)
{
	if (this->closed)
	{
		return;
	}

	if (signum == SIGINT || signum == SIGTERM)
	{
		Close();
	}
}
