#!/usr/bin/python3
"""Browses for a DNS-SD service type with python3-zeroconf and prints "found NAME PORT" for each
instance found within the time given: browse.py TYPE SECONDS [INTERFACE_ADDRESS]"""
import sys
import time

from zeroconf import ServiceBrowser, ServiceStateChange, Zeroconf


def main():
    service_type, seconds = sys.argv[1], float(sys.argv[2])
    interfaces = [sys.argv[3]] if len(sys.argv) > 3 else None
    zc = Zeroconf(interfaces=interfaces) if interfaces else Zeroconf()
    found = []

    def changed(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Added:
            found.append(name)

    ServiceBrowser(zc, service_type, handlers=[changed])
    deadline = time.time() + seconds
    while time.time() < deadline and not found:
        time.sleep(0.1)
    for name in found:
        info = zc.get_service_info(service_type, name, timeout=3000)
        print("found %s %s" % (name, info.port if info else "?"), flush=True)
    zc.close()
    sys.exit(0 if found else 1)


if __name__ == "__main__":
    main()
