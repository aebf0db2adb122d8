#ifndef SV_WORKER_HPP
#define SV_WORKER_HPP

#include "Channel/ChannelNotification.hpp"
#include "Channel/ChannelRequest.hpp"
#include "Channel/ChannelSocket.hpp"
#include "FBS/worker_generated.h"
#include "RTC/Router.hpp"
#include "RTC/WebRtcServer.hpp"
#include "SharedInterface.hpp"
#include "Utils/DenseHashMap.hpp"
#include "handles/SignalHandle.hpp"
#include <flatbuffers/flatbuffers.h>
#include <string>

// Root object of one worker: answers the worker's own requests, owns the
// routers by id, hands every other request and notification to the handler
// registered under its handler id, and closes the whole worker. Its
// constructor announces the worker and runs the thread's loop until nothing
// is left to run.
class Worker : public Channel::ChannelSocket::Listener,
               public SignalHandle::Listener,
               public RTC::Router::Listener
{
public:
	Worker(Channel::ChannelSocket* channel, SharedInterface* shared);
	~Worker() override;

	Worker(const Worker&)            = delete;
	Worker& operator=(const Worker&) = delete;

public:
	void Close();
	flatbuffers::Offset<FBS::Worker::DumpResponse> FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
	flatbuffers::Offset<FBS::Worker::ResourceUsageResponse> FillBufferResourceUsage(
	  flatbuffers::FlatBufferBuilder& builder) const;
	void CheckNoRouter(const std::string& routerId, const char* method) const;
	RTC::Router* AssertAndGetRouterById(const std::string& routerId, const char* method) const;
	void CheckNoWebRtcServer(const std::string& webRtcServerId, const char* method) const;
	RTC::WebRtcServer* AssertAndGetWebRtcServerById(const std::string& webRtcServerId, const char* method) const;

private:
	// The steps of the worker's own requests; each returns the id it acted
	// on, which the request's debug line names.
	std::string CreateWebRtcServer(Channel::ChannelRequest* request);
	std::string CloseWebRtcServer(Channel::ChannelRequest* request);
	std::string CreateRouter(Channel::ChannelRequest* request);
	std::string CloseRouter(Channel::ChannelRequest* request);
	// A request for another entity goes to the handler registered under its
	// handler id.
	void PassRequestToHandler(Channel::ChannelRequest* request);

	/* Methods inherited from Channel::ChannelSocket::RequestHandler. */
public:
	void HandleRequest(Channel::ChannelRequest* request) override;

	/* Methods inherited from Channel::ChannelSocket::Listener. */
public:
	void OnChannelClosed(Channel::ChannelSocket* channel) override;

	/* Methods inherited from Channel::ChannelSocket::NotificationHandler. */
public:
	void HandleNotification(Channel::ChannelNotification* notification) override;

	/* Methods inherited from SignalHandle::Listener. */
public:
	void OnSignal(SignalHandle* signalHandle, int signum) override;

	/* Methods inherited from RTC::Router::Listener. */
public:
	RTC::WebRtcServer* OnRouterNeedWebRtcServer(
	  const RTC::Router* router, const std::string& webRtcServerId) override;

private:
	// Passed by argument.
	Channel::ChannelSocket* channel{ nullptr };
	// Allocated by this.
	SignalHandle* signalHandle{ nullptr };
	// Passed by argument.
	SharedInterface* shared{ nullptr };
	// Allocated by this.
	Utils::DenseHashMap<std::string, RTC::WebRtcServer*> mapWebRtcServers;
	Utils::DenseHashMap<std::string, RTC::Router*> mapRouters;
	// Others.
	bool closed{ false };
};

#endif
