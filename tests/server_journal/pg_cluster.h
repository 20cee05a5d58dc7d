#pragma once
// The throwaway PostgreSQL cluster the tests of the server journal run against (started by the
// ctest fixture with scripts/pg_test_cluster.sh), and the administrator's work on it: databases,
// roles and password files.
#include "journal/server_journal.h"

#include <libpq-fe.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace telvir::testing {

class PgCluster {
public:
    // The cluster named by the fixture's path file.
    explicit PgCluster(const std::string& pathFile = TELVIR_PG_PATHFILE) {
        std::ifstream in(pathFile);
        if (!std::getline(in, dir_) || dir_.empty())
            throw std::runtime_error("no test cluster: " + pathFile + " is missing; run these tests through ctest, "
                                     "or start one with scripts/pg_test_cluster.sh start " + pathFile);
    }
    std::string socket() const { return dir_ + "/socket"; }
    std::string adminPassFile() const { return dir_ + "/admin.pgpass"; }
    // A connection string for `role` on `db`, passwords from `passfile`.
    std::string url(const std::string& db, const std::string& role, const std::string& passfile = {}) const {
        return "host=" + socket() + " dbname=" + db + " user=" + role + (passfile.empty() ? "" : " passfile=" + passfile);
    }

    // Runs SQL as the superuser; throws with the server's words.
    void admin(const std::string& sql, const std::string& db = "postgres") const {
        PGconn* c = PQconnectdb(url(db, "telvir_admin", adminPassFile()).c_str());
        std::string error;
        if (PQstatus(c) != CONNECTION_OK) {
            error = PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) error = PQerrorMessage(c);
            PQclear(r);
        }
        PQfinish(c);
        if (!error.empty()) throw std::runtime_error("admin SQL failed: " + error + " in: " + sql);
    }
    // One value as the superuser.
    std::string value(const std::string& sql, const std::string& db) const {
        PGconn* c = PQconnectdb(url(db, "telvir_admin", adminPassFile()).c_str());
        PGresult* r = PQexec(c, sql.c_str());
        std::string v;
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        if (ok) v = PQgetvalue(r, 0, 0);
        const std::string error = ok ? "" : PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok) throw std::runtime_error("admin query failed: " + error + " in: " + sql);
        return v;
    }

    // A login role with a random password, added to `passfile` (created 0600); `groups` may be empty.
    std::string loginRole(const std::string& name, const std::string& groups, const std::string& passfile,
                          const std::string& attributes = "") const {
        const std::string password = randomPassword();
        admin("DROP ROLE IF EXISTS " + name);
        admin("CREATE ROLE " + name + " LOGIN " + attributes + " PASSWORD '" + password + "'" +
              (groups.empty() ? "" : " IN ROLE " + groups));
        addPassword(passfile, name, password);
        return password;
    }
    static void addPassword(const std::string& passfile, const std::string& role, const std::string& password) {
        {
            std::ofstream out(passfile, std::ios::app);
            out << "*:*:*:" << role << ":" << password << "\n";
        }
        std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    static std::string randomPassword() {
        std::random_device rd;
        std::string p = "Pw";
        for (int i = 0; i < 16; ++i) p += "abcdefghjkmnpqrstuvwxyz23456789"[rd() % 31];
        return p;
    }

    // A new database owned by a new owner role (CREATEROLE, as a line's administrator sets it up)
    // with the journal's schema on it; returns the owner's name.
    std::string freshDatabase(const std::string& db, const std::string& passfile, bool init = true) const {
        admin("DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
        const std::string owner = db + "_owner";
        loginRole(owner, "", passfile, "CREATEROLE");
        admin("CREATE DATABASE " + db + " OWNER " + owner);
        if (init) journal::ServerJournal::Connect(url(db, owner, passfile)).Migrate();
        return owner;
    }

private:
    std::string dir_;
};

} // namespace telvir::testing
