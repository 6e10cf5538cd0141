#pragma once

#include "VorlixCaretakerProxyExport.h"

class QNetworkReply;

// Ending a network reply before it has ended by itself, so that it ends
// once. The network layer works on a thread of its own and hands what it
// learns (a refused connection, a closed one, data) to the reply as queued
// calls. A reply aborted while such a call is on its way takes the failure
// that comes after the abort as a second end (Qt warns "Internal problem,
// this method must only be called once"), and a reply aborted before its
// own queued start has run starts its request all the same; a reply that
// has failed (error() is set) and whose end is still on its way warns the
// same when it is aborted. These functions abort no reply that has failed
// or ended, and once they have aborted one, no queued call reaches it any
// more: those already waiting are dropped, and so is any that comes later.
namespace NetReply
{
// Aborts a reply its owner still follows (finished() comes now); nothing
// the network layer had queued for it arrives any more. Nothing for a reply
// that has ended, or failed (its finished() comes from the event loop).
VORLIXCARETAKERPROXY_EXPORT void Abort(QNetworkReply* aReply);
// Aborts a reply nobody reads any more and deletes it later. The caller has
// disconnected what must not hear its end.
VORLIXCARETAKERPROXY_EXPORT void Discard(QNetworkReply* aReply);
// Discard() once the event loop runs again: for a reply let go from within
// its own signals.
VORLIXCARETAKERPROXY_EXPORT void DiscardLater(QNetworkReply* aReply);
} // namespace NetReply
