# fish completion for qil, installed as share/fish/vendor_completions.d/qil.fish.
# Any first word that is not a command is an upload, so the first word completes to
# commands and to file names alike.

# True while the command line is an upload: no first word yet, "upload"/"up", or a first word
# that is no command (a file or an option).
function __qil_is_upload
    set -l words (commandline -opc)
    test (count $words) -lt 2; and return 0
    switch $words[2]
        case upload up
            return 0
        case help -h --help '/?' version --version -v get cat open list ls delete rm login logout update upgrade install
            return 1
    end
    return 0
end

# True when the first word is one of the given commands. Only the first word names the command:
# "qil notes.txt -t get" is an upload.
function __qil_command_is
    set -l words (commandline -opc)
    test (count $words) -ge 2; and contains -- $words[2] $argv
end

# True while the first word is being typed.
function __qil_first_word
    test (count (commandline -opc)) -eq 1
end

complete -c qil -e
complete -c qil -f

# First word: commands, and files for the implicit upload.
complete -c qil -n __qil_first_word -F
complete -c qil -n __qil_first_word -a help -d 'show the help text'
complete -c qil -n __qil_first_word -s h -l help -d 'show the help text'
complete -c qil -n __qil_first_word -s v -l version -d 'show the version'
complete -c qil -n __qil_first_word -a version -d 'show the version'
complete -c qil -n __qil_first_word -a 'upload up' -d 'upload a file or piped text'
complete -c qil -n __qil_first_word -a 'get cat' -d 'print a paste or save it to a file'
complete -c qil -n __qil_first_word -a open -d 'open a paste in the browser'
complete -c qil -n __qil_first_word -a 'list ls' -d 'list your pastes'
complete -c qil -n __qil_first_word -a 'delete rm' -d 'move a paste to your trash'
complete -c qil -n __qil_first_word -a login -d 'save your API key'
complete -c qil -n __qil_first_word -a logout -d 'forget your API key'
complete -c qil -n __qil_first_word -a 'update upgrade' -d 'download and install the newest version'
complete -c qil -n __qil_first_word -a install -d 'install qil so it works in any terminal'

# Upload.
complete -c qil -n __qil_is_upload -F
complete -c qil -n __qil_is_upload -s t -l title -x -d 'paste title (default: file name)'
complete -c qil -n __qil_is_upload -s s -l syntax -x \
    -a 'bash c cpp csharp css diff go html ini java javascript json lua luau markdown python rust sql typescript yaml'
complete -c qil -n __qil_is_upload -s s -l syntax -x -d 'syntax (default: from the file extension)'
complete -c qil -n __qil_is_upload -s e -l expire -x -d expiry \
    -a 'N\tnever 10M\t10\ minutes 1H\t1\ hour 1D\t1\ day 1W\t1\ week 2W\t2\ weeks 1M\t1\ month 6M\t6\ months 1Y\t1\ year'
complete -c qil -n __qil_is_upload -s u -l unlisted -d 'only people with the link can open it'
complete -c qil -n __qil_is_upload -l private -d 'only you (needs qil login)'
complete -c qil -n __qil_is_upload -l public -d 'public (the default)'
complete -c qil -n __qil_is_upload -s b -l burn -d 'delete after the first view'
complete -c qil -n __qil_is_upload -s x -l encrypt -d 'end-to-end encrypt on this computer'
complete -c qil -n __qil_is_upload -s P -l password -x -d 'password-protect (with --encrypt: encrypt with it)'
complete -c qil -n __qil_is_upload -s f -l folder -x -d 'put it in a folder (needs qil login)'
complete -c qil -n __qil_is_upload -l open -d 'open the paste in the browser'
complete -c qil -n __qil_is_upload -l no-copy -d "don't copy the link to the clipboard"

# get / cat.
complete -c qil -n '__qil_command_is get cat' -s o -l output -r -F -d 'write the content to this file'
complete -c qil -n '__qil_command_is get cat' -s P -l password -x -d 'the paste password'

# list / ls.
complete -c qil -n '__qil_command_is list ls' -s f -l folder -x -d 'list only this folder'
complete -c qil -n '__qil_command_is list ls' -s n -l limit -x -d 'the most pastes to list'
complete -c qil -n '__qil_command_is list ls' -l json -d 'print the service answer as it is'
