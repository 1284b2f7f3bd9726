// The engine's call handler, which places, answers and ends calls for the application, and the application's side
// of it.
#pragma once

// What the call handler asks of the application. Made by the engine context's createCallHandlerAppInterface (the
// product layer makes its own) and owned by the context; used on the main thread.
class CallHandlerAppInterface
{
public:
    virtual ~CallHandlerAppInterface() = default;
};

// The application interface that does nothing.
class EmptyCallHandlerAppInterface : public CallHandlerAppInterface
{};

// Made by the platform context's createCallHandler over the application interface and owned by the engine
// context; used on the main thread. The call model gives it its operations.
class CallHandler
{
public:
    virtual ~CallHandler() = default;
};
