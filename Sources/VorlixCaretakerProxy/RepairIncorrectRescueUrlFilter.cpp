/*
 * Matches the device-type service's address as a plain prefix and builds the restore URL by
 * joining strings; the hosts are read anew on each call, and a URL that does not match is handed
 * back unchanged.
 */
#include "RepairIncorrectRescueUrlFilter.h"

#include "MakerNames.h"

IUrlRewriteFilter* RepairIncorrectRescueUrlFilter::Clone() const
{
    return new RepairIncorrectRescueUrlFilter(*this);
}

bool RepairIncorrectRescueUrlFilter::Rewrite(const QByteArray& aUrl, QByteArray& aOutput)
{
    aOutput = aUrl;
    const MakerHosts hosts = MakerHosts::Current();
    const QByteArray prefix = "http://" + hosts.deviceTypeServiceHost.toLatin1() + "/devicetypes/";
    if (!aUrl.startsWith(prefix))
        return false;
    const int typeStart = prefix.size();
    // Example: after the prefix, "ABC/x?y=1" gives the type "ABC" and the query "?y=1", question
    // mark included.
    const int slash = aUrl.indexOf('/', typeStart);
    QByteArray type;
    QByteArray query;
    if (slash >= 0) {
        type = aUrl.mid(typeStart, slash - typeStart);
        const int question = aUrl.indexOf('?', slash);
        if (question >= 0)
            query = aUrl.mid(question);
    }
    aOutput = "http://" + hosts.deviceServiceHost.toLatin1() + "/csl/packages/restore/" + type + query;
    return true;
}

void RepairIncorrectRescueUrlFilter::Delete()
{
    delete this;
}
