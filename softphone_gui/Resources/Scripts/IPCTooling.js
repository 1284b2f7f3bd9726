// The web views' bridge for their pages: window.IPC.messageChannel carries the page's messages to the application
// (posted on its second port) and the application's messages to the page (message events on that port).
(function () {
    if (typeof qt !== "undefined" && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
            window.IPC.native = channel.objects.sharedObject;
            window.IPC.native.sendIPCMessage.connect(function (text) {
                window.IPC.messageChannel.port1.postMessage(JSON.parse(text));
            });
        });
    }
})();
(function () {
    window.IPC = { messageChannel: new MessageChannel() };
    window.IPC.messageChannel.port1.onmessage = function (event) {
        window.IPC.native.onIPCMessage(JSON.stringify(event.data));
    };
})();
