#!/usr/bin/python3
# What a technician could write instead of the program: sends each request
# of REQUESTS (one frame a line, in hex) and reads its reply byte by byte
# until the ETX. Usage: replay_requests.py PORT REQUESTS
import sys
import serial

port = serial.Serial(sys.argv[1], 115200, bytesize=8, parity="N", stopbits=1, timeout=5)
for line in open(sys.argv[2]):
    port.write(bytes.fromhex(line.strip()))
    while True:
        byte = port.read(1)
        if not byte:
            sys.exit("no reply to " + line.strip())
        if byte == b"\x03":
            break
