// What other items ask of the station data client: a request it sends to its
// server with the next exchange. The client item implements it; callers find
// the client by class name ("THWClientSocket") under the software root.
#pragma once

#include <string>

class THWItem;

class IStationPendingRequest {
public:
  virtual void SetPendingRequest(const std::string &request) = 0;

protected:
  ~IStationPendingRequest() = default;
};

// The station client among the software root's children (nil when the
// configuration has none, or when it does not take requests).
IStationPendingRequest *FindStationPendingRequest(THWItem *anyItemOfTheTree);
