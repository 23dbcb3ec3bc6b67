// A head tracker as the host tests need one: a free port of this computer,
// and "/ypr" packets sent to it over UDP, with nothing but the system's sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tracker_packet
{
    inline sockaddr_in loopback (int port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return address;
    }

    /** A port of the loopback address that nothing listens on now, or 0. */
    inline int freePort()
    {
        std::mt19937 random (std::random_device {}());
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const auto port = 20000 + (int) (random() % 40000);
            const auto probe = socket (AF_INET, SOCK_DGRAM, 0);
            const auto address = loopback (port);
            const auto bound = bind (probe, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
            close (probe);
            if (bound)
                return port;
        }
        return 0;
    }

    /** Sends "/ypr" with three float32s; true if the whole packet went. */
    inline bool sendYpr (int port, float yaw, float pitch, float roll)
    {
        std::vector<char> packet { '/', 'y', 'p', 'r', 0, 0, 0, 0, ',', 'f', 'f', 'f', 0, 0, 0, 0 };
        for (const auto value : { yaw, pitch, roll })
        {
            uint32_t bits;
            std::memcpy (&bits, &value, sizeof (bits));
            bits = htonl (bits);
            const auto* bytes = reinterpret_cast<const char*> (&bits);
            packet.insert (packet.end(), bytes, bytes + 4);
        }

        const auto sender = socket (AF_INET, SOCK_DGRAM, 0);
        const auto address = loopback (port);
        const auto sent = sendto (sender, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
        close (sender);
        return sent == (ssize_t) packet.size();
    }
}
