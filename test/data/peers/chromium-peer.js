// Page-side helpers of the Chromium peer (test/src/peers/ChromiumPeer.hpp),
// evaluated once in the page as `window.sv`. Every helper takes the name of a
// peer connection made by createPeer(), returns a promise or a plain value,
// and throws (rejects) with a clear message on failure; results are plain
// JSON values.
(() => {
  const peers = new Map();

  function get(name) {
    const peer = peers.get(name);
    if (!peer) throw new Error(`no peer connection named "${name}"`);
    return peer;
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Keeps only `mime` (and its retransmission codec) in the transceiver's
  // offer, so that the remote side sees one codec per medium.
  function preferCodec(transceiver, kind, mime) {
    const codecs = RTCRtpReceiver.getCapabilities(kind).codecs;
    const wanted = codecs.filter((c) => c.mimeType.toLowerCase() === mime);
    const rtx = codecs.filter((c) => c.mimeType.toLowerCase() === `${kind}/rtx`);
    if (wanted.length === 0) throw new Error(`the browser has no ${mime}`);
    transceiver.setCodecPreferences(wanted.concat(rtx));
  }

  function attachChannel(peer, channel) {
    peer.channels.set(channel.label, channel);
    channel.binaryType = 'arraybuffer';
    // What the application sees of the channel, stamped when each handler
    // runs: `at` on the page's monotonic clock (performance.now(), ms, for
    // gaps between events) and `wall` on the machine's wall clock
    // (Date.now(), ms, to compare with a time the other side stamped).
    const log = (type, data) => peer.events.push({
      type, label: channel.label, id: channel.id, at: performance.now(), wall: Date.now(), data,
    });
    // A channel the other side opened may come already open: its open is
    // logged once, either way.
    let opened = false;
    const open = () => { if (!opened) { opened = true; log('open'); } };
    if (channel.readyState === 'open') open();
    channel.onopen = open;
    channel.onclose = () => log('close');
    channel.onmessage = (event) => {
      const data = typeof event.data === 'string'
        ? event.data
        : { binary: Array.from(new Uint8Array(event.data)) };
      peer.received.push({ label: channel.label, data });
      log('message', data);
    };
  }

  async function gathered(pc, ms) {
    const end = Date.now() + ms;
    while (pc.iceGatheringState !== 'complete') {
      if (Date.now() > end) throw new Error('ICE gathering did not complete');
      await sleep(20);
    }
  }

  function candidateInfo(report, id) {
    const c = id && report.get(id);
    return c ? { address: c.address, port: c.port, protocol: c.protocol, candidateType: c.candidateType } : null;
  }

  window.sv = {
    // Creates a peer connection. Options (all optional):
    //   sendVideo: fake camera (640x480) as VP8; simulcast: with three
    //   encodings, rids "q" (1/4), "h" (1/2) and "f" (full);
    //   sendAudio: fake microphone as Opus;
    //   recvVideo / recvAudio: a receive-only transceiver of that kind;
    //   dataChannel: label of a data channel to open (ordered, reliable).
    async createPeer(name, options = {}) {
      if (peers.has(name)) throw new Error(`peer connection "${name}" exists`);
      const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
      const peer = { pc, channels: new Map(), received: [], events: [], tracks: [], players: [] };
      peers.set(name, peer);
      pc.ondatachannel = (event) => attachChannel(peer, event.channel);
      pc.ontrack = (event) => {
        peer.tracks.push(event.track.kind);
        // Received audio is only decoded while something plays it out.
        if (event.track.kind === 'audio') {
          const element = new Audio();
          element.srcObject = new MediaStream([event.track]);
          element.play().catch(() => {});
          peer.players.push(element);
        }
      };

      if (options.sendVideo || options.sendAudio) {
        const stream = await navigator.mediaDevices.getUserMedia({
          video: options.sendVideo ? { width: 640, height: 480 } : false,
          audio: !!options.sendAudio,
        });
        if (options.sendVideo) {
          const init = { direction: 'sendonly', streams: [stream] };
          if (options.simulcast) {
            init.sendEncodings = [
              { rid: 'q', scaleResolutionDownBy: 4 },
              { rid: 'h', scaleResolutionDownBy: 2 },
              { rid: 'f' },
            ];
          }
          const transceiver = pc.addTransceiver(stream.getVideoTracks()[0], init);
          preferCodec(transceiver, 'video', 'video/vp8');
          if (options.simulcast) {
            // The encodings keep their sizes: a browser on a busy machine
            // would otherwise scale every layer down (or drop the upper ones)
            // when it finds encoding slow, and the sizes a check read at the
            // start would no longer come through. Under CPU load it lowers
            // the frame rate instead.
            const parameters = transceiver.sender.getParameters();
            parameters.degradationPreference = 'maintain-resolution';
            await transceiver.sender.setParameters(parameters);
          }
        }
        if (options.sendAudio) {
          preferCodec(
            pc.addTransceiver(stream.getAudioTracks()[0], { direction: 'sendonly', streams: [stream] }),
            'audio', 'audio/opus');
        }
      }
      if (options.recvVideo) preferCodec(pc.addTransceiver('video', { direction: 'recvonly' }), 'video', 'video/vp8');
      if (options.recvAudio) preferCodec(pc.addTransceiver('audio', { direction: 'recvonly' }), 'audio', 'audio/opus');
      if (options.dataChannel) attachChannel(peer, pc.createDataChannel(options.dataChannel));
      return true;
    },

    // Makes the offer, sets it locally, waits for all candidates, and
    // returns the SDP with them.
    async createOffer(name) {
      const { pc } = get(name);
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc, 10000);
      return pc.localDescription.sdp;
    },

    async setAnswer(name, sdp) {
      await get(name).pc.setRemoteDescription({ type: 'answer', sdp });
      return true;
    },

    // Answers a remote offer and returns the answer's SDP, candidates in.
    async acceptOffer(name, sdp) {
      const { pc } = get(name);
      await pc.setRemoteDescription({ type: 'offer', sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      await gathered(pc, 10000);
      return pc.localDescription.sdp;
    },

    // Sends text on the named channel once it is open (waits up to `ms`).
    async sendData(name, label, text, ms = 10000) {
      const peer = get(name);
      const end = Date.now() + ms;
      let channel;
      while (!(channel = peer.channels.get(label)) || channel.readyState !== 'open') {
        if (Date.now() > end) throw new Error(`data channel "${label}" did not open`);
        await sleep(20);
      }
      channel.send(text);
      return true;
    },

    // Messages received so far on any channel: [{ label, data }], binary
    // data as { binary: [bytes] }.
    received(name) {
      return get(name).received;
    },

    // The log of every channel's life, oldest first, from index `from` on:
    // [{ type: 'open' | 'message' | 'close', label, id (the SCTP stream),
    // at, wall, data (messages only) }] (see attachChannel).
    events(name, from = 0) {
      return get(name).events.slice(from);
    },

    // Polls the channel log until `predicate(events)` holds or `ms` passed;
    // returns { met, count } (count: the entries logged by then).
    async waitEvents(name, predicate, ms = 10000) {
      const { events } = get(name);
      const end = Date.now() + ms;
      for (;;) {
        if (predicate(events)) return { met: true, count: events.length };
        if (Date.now() > end) return { met: false, count: events.length };
        await sleep(5);
      }
    },

    // A summary of getStats(): states, the selected candidate pair, DTLS
    // and SRTP, and per-stream counters.
    async stats(name) {
      const { pc, tracks } = get(name);
      const report = await pc.getStats();
      const out = {
        connectionState: pc.connectionState,
        iceConnectionState: pc.iceConnectionState,
        tracks,
        pair: null,
        dtlsState: null,
        dtlsRole: null,
        tlsVersion: null,
        srtpCipher: null,
        inboundVideo: [],
        inboundAudio: [],
        outboundVideo: [],
        outboundAudio: [],
        dataChannels: [],
      };
      report.forEach((s) => {
        if (s.type === 'transport') {
          out.dtlsState = s.dtlsState;
          out.dtlsRole = s.dtlsRole || null;
          out.tlsVersion = s.tlsVersion || null;
          out.srtpCipher = s.srtpCipher || null;
          const pair = s.selectedCandidatePairId && report.get(s.selectedCandidatePairId);
          if (pair) {
            out.pair = {
              state: pair.state,
              nominated: !!pair.nominated,
              local: candidateInfo(report, pair.localCandidateId),
              remote: candidateInfo(report, pair.remoteCandidateId),
              bytesSent: pair.bytesSent,
              bytesReceived: pair.bytesReceived,
            };
          }
        } else if (s.type === 'inbound-rtp' && s.kind === 'video') {
          out.inboundVideo.push({
            ssrc: s.ssrc, mid: s.mid || null, packetsReceived: s.packetsReceived, packetsLost: s.packetsLost,
            framesDecoded: s.framesDecoded || 0, keyFramesDecoded: s.keyFramesDecoded || 0,
            frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
            nackCount: s.nackCount || 0, pliCount: s.pliCount || 0,
          });
        } else if (s.type === 'inbound-rtp' && s.kind === 'audio') {
          out.inboundAudio.push({
            ssrc: s.ssrc, mid: s.mid || null, packetsReceived: s.packetsReceived, packetsLost: s.packetsLost,
            totalSamplesReceived: s.totalSamplesReceived || 0, concealedSamples: s.concealedSamples || 0,
          });
        } else if (s.type === 'outbound-rtp' && s.kind === 'video') {
          out.outboundVideo.push({
            ssrc: s.ssrc, rid: s.rid || null, mid: s.mid || null, active: s.active !== false,
            packetsSent: s.packetsSent, framesEncoded: s.framesEncoded || 0,
            frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
          });
        } else if (s.type === 'outbound-rtp' && s.kind === 'audio') {
          out.outboundAudio.push({ ssrc: s.ssrc, mid: s.mid || null, packetsSent: s.packetsSent });
        } else if (s.type === 'data-channel') {
          out.dataChannels.push({
            label: s.label, state: s.state, messagesSent: s.messagesSent, messagesReceived: s.messagesReceived,
          });
        }
      });
      return out;
    },

    // Polls stats() until `predicate(stats)` holds or `ms` passed; returns
    // { met, stats } with the last stats either way.
    async waitStats(name, predicate, ms = 10000) {
      const end = Date.now() + ms;
      for (;;) {
        const stats = await this.stats(name);
        if (predicate(stats)) return { met: true, stats };
        if (Date.now() > end) return { met: false, stats };
        await sleep(100);
      }
    },

    close(name) {
      const peer = get(name);
      peer.players.forEach((element) => { element.srcObject = null; });
      peer.pc.close();
      peers.delete(name);
      return true;
    },
  };
  return true;
})();
