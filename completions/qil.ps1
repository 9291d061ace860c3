# PowerShell completion for qil. Load it from your profile:
#   . "C:\path\to\qil.ps1"        (Windows: the file beside qil.exe in the release zip)
# Any first word that is not a command is an upload, so the first word completes to
# commands and to file names alike.

Register-ArgumentCompleter -Native -CommandName qil, qil.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'help' = 'show the help text'; 'version' = 'show the version'
        'upload' = 'upload a file or piped text'; 'up' = 'upload a file or piped text'
        'get' = 'print a paste or save it to a file'; 'cat' = 'print a paste or save it to a file'
        'open' = 'open a paste in the browser'
        'list' = 'list your pastes'; 'ls' = 'list your pastes'
        'delete' = 'move a paste to your trash'; 'rm' = 'move a paste to your trash'
        'login' = 'save your API key'; 'logout' = 'forget your API key'
        'update' = 'download and install the newest version'
        'upgrade' = 'download and install the newest version'
        'install' = 'install qil so it works in any terminal'
    }
    $uploadOptions = @('-t', '--title', '-s', '--syntax', '-e', '--expire', '-u', '--unlisted',
        '--private', '--public', '-b', '--burn', '-x', '--encrypt', '-P', '--password',
        '-f', '--folder', '--open', '--no-copy')
    $getOptions = @('-o', '--output', '-P', '--password')
    $listOptions = @('-f', '--folder', '-n', '--limit', '--json')
    $expireCodes = @('N', '10M', '1H', '1D', '1W', '2W', '1M', '6M', '1Y')
    $syntaxes = @('bash', 'c', 'cpp', 'csharp', 'css', 'diff', 'go', 'html', 'ini', 'java',
        'javascript', 'json', 'lua', 'luau', 'markdown', 'python', 'rust', 'sql', 'typescript',
        'yaml')

    # The words before the one being completed, without the program name.
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $prev = if ($words.Count -gt 0) { $words[-1] } else { '' }

    # Options are matched in their exact letter case; expiry codes and syntax names in any, as
    # qil reads them in any.
    function Out-Words($list, $type = 'ParameterValue', [switch]$AnyCase) {
        $list | Where-Object {
            if ($AnyCase) { $_ -like "$wordToComplete*" } else { $_ -clike "$wordToComplete*" }
        } | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_, $_, $type, $_)
        }
    }
    function Out-Files {
        Get-ChildItem -Path "$wordToComplete*" -ErrorAction SilentlyContinue | ForEach-Object {
            $name = Resolve-Path -Relative -LiteralPath $_.FullName
            if ($name -match '\s') { $name = "'" + ($name -replace "'", "''") + "'" }
            [System.Management.Automation.CompletionResult]::new($name, $_.Name, 'ProviderItem',
                $_.FullName)
        }
    }

    if ($words.Count -eq 0) {
        if ($wordToComplete.StartsWith('-')) {
            Out-Words ($uploadOptions + @('-h', '--help', '-v', '--version')) 'ParameterName'
        } else {
            $commands.Keys | Where-Object { $_ -clike "$wordToComplete*" } | ForEach-Object {
                [System.Management.Automation.CompletionResult]::new($_, $_, 'Command',
                    $commands[$_])
            }
            Out-Files
        }
        return
    }

    $command = switch -CaseSensitive ($words[0]) {
        { $_ -cin 'get', 'cat' } { 'get'; break }
        { $_ -cin 'list', 'ls' } { 'list'; break }
        { $_ -cin 'upload', 'up' } { 'upload'; break }
        { $_ -cin 'help', '-h', '--help', '/?', 'version', '--version', '-v', 'open', 'delete',
            'rm', 'login', 'logout', 'update', 'upgrade', 'install' } { 'none'; break }
        default { 'upload' }
    }

    switch ($command) {
        'upload' {
            if ($prev -cin '-e', '--expire') { Out-Words $expireCodes -AnyCase; return }
            if ($prev -cin '-s', '--syntax') { Out-Words $syntaxes -AnyCase; return }
            if ($prev -cin '-t', '--title', '-P', '--password', '-f', '--folder') { return }
            if ($wordToComplete.StartsWith('-')) { Out-Words $uploadOptions 'ParameterName' }
            else { Out-Files }
        }
        'get' {
            if ($prev -cin '-o', '--output') { Out-Files; return }
            if ($prev -cin '-P', '--password') { return }
            if ($wordToComplete.StartsWith('-')) { Out-Words $getOptions 'ParameterName' }
        }
        'list' {
            if ($prev -cin '-f', '--folder', '-n', '--limit') { return }
            if ($wordToComplete.StartsWith('-')) { Out-Words $listOptions 'ParameterName' }
        }
    }
}
